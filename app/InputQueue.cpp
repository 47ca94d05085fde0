#include "app/InputQueue.h"

#include <imgui.h>

#include <GLFW/glfw3.h>

#include <bitset>

void InputQueue::push(const InputEvent& event)
{
    // A flood (a stuck device) is bounded: a person's input of minutes fits many times over.
    if (events.size() >= 100000)
        events.pop_front();
    events.push_back(event);
}

void InputQueue::feed(ImGuiIO& io, float pointerX, float pointerY)
{
    std::bitset<keyCount> keyChanged;
    std::bitset<buttonCount> buttonChanged;
    bool clicked = false;
    float x = pointerX, y = pointerY;
    while (!events.empty()) {
        const InputEvent& e = events.front();
        if (e.kind == InputEvent::Key) {
            if (e.code >= 0 && e.code < keyCount && keys[e.code] != e.down) {
                if (keyChanged[size_t(e.code)])
                    break;
                keyChanged[size_t(e.code)] = true;
                keys[e.code] = e.down;
            }
        } else if (e.kind == InputEvent::Button) {
            if (e.code >= 0 && e.code < buttonCount && buttons[e.code] != e.down) {
                if (buttonChanged[size_t(e.code)])
                    break;
                buttonChanged[size_t(e.code)] = true;
                buttons[e.code] = e.down;
                clicked = true;
                x = e.x;
                y = e.y;
                if (e.down) {
                    // The GUI takes a press for the second of a double-click when its own
                    // clock says the last one was recent; that clock counts frames, so it is
                    // told the events' verdict instead: no time at all, or long ago.
                    const float dx = e.x - lastPressX[e.code], dy = e.y - lastPressY[e.code];
                    const bool isDouble = e.time - lastPressTime[e.code] < double(io.MouseDoubleClickTime) &&
                                          dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
                    io.MouseClickedTime[e.code] = isDouble ? ImGui::GetTime() + double(io.DeltaTime) : -1e9;
                    // A third quick press starts a new pair, as the GUI counts them.
                    lastPressTime[e.code] = isDouble ? -1e9 : e.time;
                    lastPressX[e.code] = e.x;
                    lastPressY[e.code] = e.y;
                }
            }
        } else if (e.kind == InputEvent::Char) {
            io.AddInputCharacter(e.character);
        } else {
            io.MouseWheelH += e.wheelX;
            io.MouseWheel += e.wheelY;
        }
        events.pop_front();
    }
    if (!clicked && !events.empty()) {
        x = events.front().x;
        y = events.front().y;
    }
    io.MousePos = ImVec2(x, y);
    for (int b = 0; b < buttonCount; ++b)
        io.MouseDown[b] = buttons[b];
    for (int k = 0; k < keyCount; ++k)
        io.KeysDown[k] = keys[k];
    io.KeyCtrl = keys[GLFW_KEY_LEFT_CONTROL] || keys[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = keys[GLFW_KEY_LEFT_SHIFT] || keys[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = keys[GLFW_KEY_LEFT_ALT] || keys[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = keys[GLFW_KEY_LEFT_SUPER] || keys[GLFW_KEY_RIGHT_SUPER];
}
