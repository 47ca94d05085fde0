/*
 * Builds the filter panel anew each frame from the shared pipeline. Adding a filter takes the lock
 * and appends at once; moves and removals are noted while the list is drawn and run after it.
 */
#include "app/FilterPanel.h"

#include "app/FilterAction.h"
#include "app/MainLoop.h"
#include "app/PointCloudFilterFactory.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

void FilterPanel::build(MainLoop& loop, int& viewWidth, int framebufferHeight)
{
    // Placed before the view is narrowed. With a framebuffer 1600 wide and a settings width of
    // 260, the view is 1340 wide, the panel covers 1340 to 1600 and the view shrinks to 1080.
    ImGui::SetNextWindowPos(ImVec2(float(viewWidth), 0));
    ImGui::SetNextWindowSize(ImVec2(float(loop.settingsWidth), float(framebufferHeight)));
    viewWidth = std::max(0, viewWidth - loop.settingsWidth); // no negative view in a narrow window
    ImGui::Begin("PC Filters", &loop.filterPanelOpen, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##1236673", "Select Filter to Add ...")) {
        for (size_t k = 0; k < filterRegistry.size(); ++k) {
            // Keeps entries apart that have the same name.
            ImGui::PushID(int(k));
            if (ImGui::Selectable(filterRegistry[k]->name().c_str())) {
                std::shared_ptr<PointCloudFilter> filter = filterRegistry[k]->create();
                // The filter is made before the lock is taken, so the lock covers only the append,
                // which may move the list's storage while the processing thread would be walking
                // it.
                loop.filterSemaphore.wait();
                loop.filterPipeline.push_back(std::move(filter));
                loop.filterSemaphore.notify();
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::Separator();
    ImGui::Text("Filters in Pipeline:");
    ImGui::Separator();

    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0.4f, 0.2f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0.4f, 0.2f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.5f, 0.25f, 0.25f, 1.0f));
    std::optional<FilterAction> pending;
    // Only the main thread edits the list, so reading it here without the lock is safe.
    for (size_t i = 0; i < loop.filterPipeline.size(); ++i) {
        const std::string index = std::to_string(i);
        // The part after ## carries the filter's id and not its place, so an opened header stays
        // open when the filter moves.
        const std::string label = "Unknown##" + std::to_string(loop.filterPipeline[i]->id);
        if (loop.smallFont)
            ImGui::PushFont(loop.smallFont);
        const auto act = [&](FilterAction::Kind kind) {
            pending.emplace(kind, int(i), loop.filterSemaphore, loop.filterPipeline);
        };
        if (ImGui::ArrowButton(("Up##" + index).c_str(), ImGuiDir_Up))
            act(FilterAction::Kind::MoveUp);
        ImGui::SameLine();
        if (ImGui::ArrowButton(("Down##" + index).c_str(), ImGuiDir_Down))
            act(FilterAction::Kind::MoveDown);
        ImGui::SameLine();
        // The buttons are named by place, which is enough as they keep no state between frames.
        if (ImGui::Button(("X##" + index).c_str()))
            act(FilterAction::Kind::Remove);
        if (loop.smallFont)
            ImGui::PopFont();
        ImGui::CollapsingHeader(label.c_str());
        ImGui::Text(" ");
    }
    if (pending)
        pending->run();
    ImGui::PopStyleColor(3);
    ImGui::End();
}
