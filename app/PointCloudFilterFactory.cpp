/*
 * Gives the shared filter list its single definition, initially empty.
 */
#include "app/PointCloudFilterFactory.h"

// Destroying the vector deletes no factory.
std::vector<PointCloudFilterFactory*> filterRegistry;
