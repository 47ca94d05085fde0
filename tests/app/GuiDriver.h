#pragma once

// Drives the real main loop's GUI frame by frame: the mouse is set through the loop's input
// hook, and widgets are found by sweeping the mouse over a window and watching which item
// the GUI reports as hovered, so no test depends on pixel layout.
#include "app/MainLoop.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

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
        if (!pressId(window, id, columnStep, span))
            return false;
        release();
        return true;
    }

    // Presses the mouse on the item `label` of `window` and keeps it down (a drag begins);
    // false when the item is not shown.
    bool press(const std::string& window, const std::string& label) { return pressId(window, idOf(window, label)); }
    bool pressId(const std::string& window, ImGuiID id, float columnStep = 1000, float span = 1e9f)
    {
        const auto all = items(window, columnStep, span);
        const auto it = all.find(id);
        if (it == all.end())
            return false;
        mouse = it->second;
        frame();
        down = true;
        frame();
        return true;
    }
    // Moves the mouse, held or not, and runs a frame.
    void moveTo(ImVec2 point)
    {
        mouse = point;
        frame();
    }
    // Lets the mouse go and moves it away.
    void release()
    {
        down = false;
        frame();
        mouse = ImVec2(-1e9f, -1e9f);
        frame();
    }
    ImVec2 mousePosition() const { return mouse; }

    // The text the settings window shows, as the GUI's own log captures it: the window is
    // built once more in a frame of its own (nothing is drawn), so its labels and messages
    // can be searched without depending on the layout. The log goes to a file because the
    // window's End stops logging and drops a log kept in memory.
    std::string settingsText(int framebufferHeight = 900)
    {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("veltrix-gui-text-" + std::to_string(::getpid()) + ".txt"))
                .string();
        ImGui::NewFrame();
        ImGui::Begin("##text probe");
        ImGui::LogToFile(-1, path.c_str());
        loop.settingsWindow.build(loop, framebufferHeight);
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return text;
    }

private:
    MainLoop& loop;
    ImVec2 mouse{-1e9f, -1e9f};
    bool down = false;
};
