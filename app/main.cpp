#include "app/MainLoop.h"

int main()
{
    MainLoop loop;
    return loop.run();
}
