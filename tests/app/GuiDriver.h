#pragma once

// Drives the real main loop's GUI frame by frame: the mouse is set through the loop's input
// hook, and widgets are found by sweeping the mouse over a window and watching which item
// the GUI reports as hovered, so no test depends on pixel layout.
#include "app/MainLoop.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <string>

class GuiDriver {
public:
    explicit GuiDriver(MainLoop& loop) : loop(loop)
    {
        loop.inputHook = [this](ImGuiIO& io) {
            io.MousePos = mouse;
            io.MouseDown[0] = down;
        };
    }

    void frame() { loop.frame(); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            loop.frame();
    }

    static ImGuiID idOf(const std::string& window, const std::string& label)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(window.c_str());
        return w ? ImHashStr(label.c_str(), 0, w->ID) : 0;
    }

    // Every item that can be hovered in the window, with a point on it. Rows are sampled
    // finer than the smallest widget; one column near the left edge meets every widget that
    // starts a line, and a smaller column step also finds those placed beside another.
    std::map<ImGuiID, ImVec2> items(const std::string& window, float columnStep = 1000, float span = 1e9f)
    {
        std::map<ImGuiID, ImVec2> found;
        ImGuiWindow* w = ImGui::FindWindowByName(window.c_str());
        if (!w)
            return found;
        const ImRect r = w->InnerRect;
        down = false;
        for (float x = r.Min.x + 10; x < std::min(r.Max.x - 4, r.Min.x + span); x += columnStep) {
            for (float y = r.Min.y + 2; y < std::min(r.Max.y, r.Min.y + w->ContentSize.y + 4); y += 6) {
                mouse = ImVec2(x, y);
                frame();
                if (const ImGuiID id = GImGui->HoveredId)
                    found.emplace(id, mouse);
            }
        }
        mouse = ImVec2(-1e9f, -1e9f);
        frame();
        return found;
    }

    bool has(const std::string& window, const std::string& label, float columnStep = 1000, float span = 1e9f)
    {
        return items(window, columnStep, span).count(idOf(window, label)) > 0;
    }

    // Clicks the item `label` of `window`; false when it is not shown.
    bool click(const std::string& window, const std::string& label, float columnStep = 1000, float span = 1e9f)
    {
        return clickId(window, idOf(window, label), columnStep, span);
    }
    bool clickId(const std::string& window, ImGuiID id, float columnStep = 1000, float span = 1e9f)
    {
        const auto all = items(window, columnStep, span);
        const auto it = all.find(id);
        if (it == all.end())
            return false;
        mouse = it->second;
        frame();
        down = true;
        frame();
        down = false;
        frame();
        mouse = ImVec2(-1e9f, -1e9f);
        frame();
        return true;
    }

private:
    MainLoop& loop;
    ImVec2 mouse{-1e9f, -1e9f};
    bool down = false;
};
