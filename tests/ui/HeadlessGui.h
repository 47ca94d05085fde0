#pragma once

// Dear ImGui without a window or renderer, for driving widgets frame by frame in tests.
// Input goes in the 1.86 way (io.MousePos, io.MouseDown, io.KeysDown with a GLFW-style key
// map); items are found by sweeping the mouse across a window and watching which item ID
// ImGui reports as hovered, so tests need no knowledge of pixel layout.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class HeadlessGui {
public:
    // GLFW key codes, as the GLFW backend maps them.
    static constexpr int keyEnter = 257, keyEscape = 256, keyA = 65, keyBackspace = 259;

    HeadlessGui()
    {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1024, 768);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        const std::pair<ImGuiKey_, int> keys[] = {{ImGuiKey_Tab, 258},
                                                  {ImGuiKey_LeftArrow, 263},
                                                  {ImGuiKey_RightArrow, 262},
                                                  {ImGuiKey_UpArrow, 265},
                                                  {ImGuiKey_DownArrow, 264},
                                                  {ImGuiKey_PageUp, 266},
                                                  {ImGuiKey_PageDown, 267},
                                                  {ImGuiKey_Home, 268},
                                                  {ImGuiKey_End, 269},
                                                  {ImGuiKey_Insert, 260},
                                                  {ImGuiKey_Delete, 261},
                                                  {ImGuiKey_Backspace, keyBackspace},
                                                  {ImGuiKey_Space, 32},
                                                  {ImGuiKey_Enter, keyEnter},
                                                  {ImGuiKey_Escape, keyEscape},
                                                  {ImGuiKey_KeyPadEnter, 335},
                                                  {ImGuiKey_A, keyA},
                                                  {ImGuiKey_C, 67},
                                                  {ImGuiKey_V, 86},
                                                  {ImGuiKey_X, 88},
                                                  {ImGuiKey_Y, 89},
                                                  {ImGuiKey_Z, 90}};
        for (const auto& [slot, code] : keys)
            io.KeyMap[slot] = code;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessGui() { ImGui::DestroyContext(context); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // What every frame draws.
    std::function<void()> body = [] {};

    void frame()
    {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // Lets time pass so that the next click is not taken as the second half of a double-click.
    void pause()
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f;
        frame();
        io.DeltaTime = 1.0f / 60.0f;
    }

    void click(ImVec2 position, bool ctrl = false, bool shift = false, int clicks = 1)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = position;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        frame();
        for (int i = 0; i < clicks; ++i) {
            io.MouseDown[0] = true;
            frame();
            io.MouseDown[0] = false;
            frame();
        }
        io.KeyCtrl = io.KeyShift = false;
        pause();
    }
    void doubleClick(ImVec2 position) { click(position, false, false, 2); }

    void pressKey(int key, bool ctrl = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        frame();
        io.KeysDown[key] = false;
        frame();
        io.KeyCtrl = false;
        frame();
    }
    void type(const std::string& text)
    {
        for (char c : text)
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
        frame();
    }
    void moveMouse(ImVec2 position)
    {
        ImGui::GetIO().MousePos = position;
        frame();
    }

    static ImGuiWindow* window(const std::string& name)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        return w && w->Active ? w : nullptr;
    }
    // The active child window `childName` of `parent` (ImGui names children "parent/child_ID").
    static ImGuiWindow* child(const ImGuiWindow* parent, const std::string& childName)
    {
        const std::string prefix = std::string(parent->Name) + "/" + childName + "_";
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && w->ParentWindow == parent && std::string(w->Name).rfind(prefix, 0) == 0)
                return w;
        return nullptr;
    }
    static ImGuiWindow* topPopup()
    {
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    }
    static ImGuiID idIn(const ImGuiWindow* w, const std::string& label) { return ImHashStr(label.c_str(), 0, w->ID); }
    static ImGuiID idIn(const ImGuiWindow* w, int pushedId, const std::string& label)
    {
        return ImHashStr(label.c_str(), 0, ImHashData(&pushedId, sizeof pushedId, w->ID));
    }

    // Sweeps the mouse down a column at `x` of window `w`; returns the hovered items from top
    // to bottom with the centre of each one's hit range.
    std::vector<std::pair<ImGuiID, ImVec2>> sweepColumn(const ImGuiWindow* w, float x, float step = 3.0f)
    {
        return sweep(ImVec2(x, w->InnerRect.Min.y + 1), ImVec2(0, step), w->InnerRect.Max.y);
    }
    // Sweeps the mouse along a row at `y` across window `w`.
    std::vector<std::pair<ImGuiID, ImVec2>> sweepRow(const ImGuiWindow* w, float y, float step = 3.0f)
    {
        return sweep(ImVec2(w->Pos.x + 1, y), ImVec2(step, 0), w->Pos.x + w->Size.x);
    }
    // Finds item `id` anywhere in window `w`, row by row.
    std::optional<ImVec2> find(const ImGuiWindow* w, ImGuiID id, float rowStep = 4.0f)
    {
        for (float y = w->Pos.y + 1; y < w->Pos.y + w->Size.y; y += rowStep)
            for (const auto& [hit, position] : sweepRow(w, y, 4.0f))
                if (hit == id)
                    return position;
        return std::nullopt;
    }
    std::optional<ImVec2> findInRow(const ImGuiWindow* w, float y, ImGuiID id)
    {
        for (const auto& [hit, position] : sweepRow(w, y))
            if (hit == id)
                return position;
        return std::nullopt;
    }

private:
    std::vector<std::pair<ImGuiID, ImVec2>> sweep(ImVec2 start, ImVec2 step, float end)
    {
        std::vector<std::pair<ImGuiID, ImVec2>> hits;
        std::map<ImGuiID, std::pair<ImVec2, ImVec2>> range;
        ImGuiID previous = 0;
        for (ImVec2 p = start; (step.x > 0 ? p.x : p.y) < end; p = ImVec2(p.x + step.x, p.y + step.y)) {
            moveMouse(p);
            const ImGuiID id = GImGui->HoveredId;
            if (id != 0 && id != previous && !range.count(id)) {
                hits.push_back({id, p});
                range[id] = {p, p};
            }
            if (id != 0)
                range[id].second = p;
            previous = id;
        }
        for (auto& [id, position] : hits) {
            const auto& [first, last] = range[id];
            position = ImVec2((first.x + last.x) * 0.5f, (first.y + last.y) * 0.5f);
        }
        return hits;
    }

    ImGuiContext* context = nullptr;
};
