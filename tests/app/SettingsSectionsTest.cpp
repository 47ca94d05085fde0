/*
 * Checks which sections of the settings window start open and that their states survive a round
 * trip through ImGui's layout text. One SettingsSections is clicked and set in a headless GUI and
 * saved; a second one, in a new GUI, loads that text with unusable lines mixed in. Both must call
 * keepInGuiLayout while their GUI exists, before the text is saved or loaded.
 */
#include "app/SettingsSections.h"

#include "ui/HeadlessGui.h"

#include <gtest/gtest.h>

#include <string>

TEST(SettingsSections, TheCamerasExportAndSerialNumbersStartClosed)
{
    const SettingsSections sections;
    for (const auto& s : sections.all()) {
        EXPECT_EQ(s.open, s.openByDefault) << s.label;
        const bool closed = s.label == "Cameras" || s.label == "Export" || s.label == "Serial numbers and colour modes";
        EXPECT_EQ(s.open, !closed) << s.label;
    }
}

// What the user opened or closed is written into the GUI's layout file and read back from it
// by the next run; lines it cannot use leave the section as it was.
TEST(SettingsSections, OpenStatesGoToTheLayoutFileAndComeBack)
{
    SettingsSections written;
    {
        HeadlessGui gui;
        written.keepInGuiLayout();
        gui.body = [&] {
            ImGui::Begin("Settings");
            if (written.header("Cameras"))
                ImGui::Text("inside");
            written.header("Source Mode");
            ImGui::End();
        };
        gui.frames(2);
        const ImGuiWindow* window = ImGui::FindWindowByName("Settings");
        ASSERT_NE(window, nullptr);
        // ImGui derives a header's ID from its label and the window's ID, so the label must match
        // the text given to header().
        const auto header = gui.find(window, ImHashStr("Cameras", 0, window->ID));
        ASSERT_TRUE(header);
        gui.click(*header);
        gui.frames(2);
        EXPECT_TRUE(written.isOpen("Cameras")) << "a click on a closed header opens it";
        EXPECT_GT(GImGui->SettingsDirtyTimer, 0.0f) << "the change is due to be saved";
        written.setOpen("Source Mode", false);
        const std::string saved = ImGui::SaveIniSettingsToMemory();
        EXPECT_NE(saved.find("[Veltrix][Settings sections]\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\nCameras=1\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\nSource Mode=0\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\nExport=0\n"), std::string::npos) << saved;
    }
    // The first GUI ended with the block above, so states can reach this one only through the
    // text.
    HeadlessGui next;
    SettingsSections read;
    read.keepInGuiLayout();
    // The unusable lines follow the good ones and would override them if accepted: a value of 2,
    // Export with its =1 on the next line, and the names Unknown and Camera, the latter merely the
    // beginning of Cameras.
    const std::string file = "[Window][Settings]\nPos=0,0\n\n" + written.layoutText() +
                             "[Veltrix][Other]\nCameras=1\n"
                             "[Veltrix][Settings sections]\nPerformance=2\nExport\n=1\nUnknown=1\nCamera=1\n";
    ImGui::LoadIniSettingsFromMemory(file.c_str(), file.size());
    for (const auto& s : read.all())
        EXPECT_EQ(s.open, written.isOpen(s.label)) << s.label;
}
