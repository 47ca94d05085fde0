/*
 * Checks the filter pipeline's editing at two levels: FilterAction applied straight to a list,
 * then the same edits made through the real GUI by mouse and key. Both read the result as a
 * sequence of ids, so order and membership are compared at once. The GUI test needs its factory in
 * the global filterRegistry while the loop runs, and takes it out again once the loop is gone.
 */
#include "gl/GL.h"
#include "app/FilterAction.h"
#include "app/MainLoop.h"
#include "app/PointCloudFilterFactory.h"

#include "GuiDriver.h"
#include "support/TestSources.h"
#include "support/GLDebugOutput.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace {

class TaggedFilter : public PointCloudFilter {
public:
    void apply(PointCloudSet&) override {}
};

std::vector<std::shared_ptr<PointCloudFilter>> filters(int n)
{
    std::vector<std::shared_ptr<PointCloudFilter>> list;
    for (int i = 0; i < n; ++i) {
        list.push_back(std::make_shared<TaggedFilter>());
        // Ids start at 10 so that they can't be mistaken for list positions: filters(3) gives 10,
        // 11, 12 at 0, 1, 2.
        list.back()->id = 10 + i;
    }
    return list;
}

std::vector<int> ids(const std::vector<std::shared_ptr<PointCloudFilter>>& list)
{
    std::vector<int> out;
    for (const auto& f : list)
        out.push_back(f->id);
    return out;
}

// Registered for these tests only: the viewer itself registers no filter kind.
class TaggedFactory : public PointCloudFilterFactory {
public:
    std::shared_ptr<PointCloudFilter> create() override
    {
        auto f = std::make_shared<TaggedFilter>();
        // An id outside the range filters() hands out here, so an entry added through the combo
        // can be told from the preset ones.
        f->id = 99;
        return f;
    }
    std::string name() override { return "Tagged"; }
};

} // namespace

TEST(FilterAction, MovesStopAtTheEndsAndRemovalKeepsTheOrder)
{
    Semaphore lock(1);
    struct Case {
        FilterAction::Kind kind;
        int index;
        std::vector<int> expected;
    };
    // Moving the first entry up or the last one down changes nothing, and index 5 is past the end
    // of three entries, so nothing is removed.
    for (const Case& c : std::vector<Case>{{FilterAction::Kind::MoveUp, 0, {10, 11, 12}},
                                           {FilterAction::Kind::MoveUp, 2, {10, 12, 11}},
                                           {FilterAction::Kind::MoveDown, 2, {10, 11, 12}},
                                           {FilterAction::Kind::MoveDown, 0, {11, 10, 12}},
                                           {FilterAction::Kind::Remove, 1, {10, 12}},
                                           {FilterAction::Kind::Remove, 5, {10, 11, 12}}}) {
        auto list = filters(3);
        FilterAction(c.kind, c.index, lock, list).run();
        EXPECT_EQ(ids(list), c.expected) << int(c.kind) << " at " << c.index;
    }
    // The lock is given back every time.
    lock.wait();
}

TEST(FilterPanel, KeyOpensThePanelWhoseButtonsEditThePipelineAndTheViewNarrows)
{
    TaggedFactory factory;
    // The registry holds the address of a local object, so it must be emptied before this function
    // returns. The inner block ends the loop's life before that.
    filterRegistry.push_back(&factory);
    {
        MainLoop loop;
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, 700, 400, 0}), 0);
        gl_debug_output::enable();
        loop.techniqueSelection = 0;
        GuiDriver gui(loop);
        bool pressF = false;
        // The driver has already installed its mouse hook; it is copied and called first, because
        // replacing it alone would leave gui.click without a mouse.
        loop.inputHook = [&, previous = loop.inputHook](ImGuiIO& io) {
            previous(io);
            io.KeysDown[GLFW_KEY_F] = pressF;
        };
        // Key up, down and up again make one press; the panel must still be open after the
        // release.
        gui.frame();
        pressF = true;
        gui.frame();
        pressF = false;
        gui.frame();
        ASSERT_TRUE(loop.filterPanelOpen);

        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // With the panel open, two columns of settingsWidth are taken from the 700 pixels.
        EXPECT_EQ(viewport[2], 700 - 2 * loop.settingsWidth);

        loop.filterPipeline = filters(3);
        gui.frame();
        // The row's buttons sit side by side, so the sweep tries columns 10, 17, ... 66 pixels
        // from the left edge instead of just one.
        ASSERT_TRUE(gui.click("PC Filters", "X##1", 7, 70));
        EXPECT_EQ(ids(loop.filterPipeline), (std::vector<int>{10, 12}));
        ASSERT_TRUE(gui.click("PC Filters", "Down##0", 7, 70));
        EXPECT_EQ(ids(loop.filterPipeline), (std::vector<int>{12, 10}));
        EXPECT_FALSE(gui.has("PC Filters", "X##2", 7, 70)) << "buttons are numbered by position";

        // The combo lists the registry; picking an entry appends its filter.
        ASSERT_TRUE(gui.click("PC Filters", "##1236673"));
        ImGuiWindow* popup = GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        const int entry = 0; // the panel scopes each entry by its registry position
        // The id is rebuilt as ImGui nests it: the popup's id seeds the hash of the position,
        // which in turn seeds the hash of the label.
        ASSERT_TRUE(gui.clickId(popup->Name, ImHashStr("Tagged", 0, ImHashData(&entry, sizeof entry, popup->ID)), 20));
        EXPECT_EQ(ids(loop.filterPipeline), (std::vector<int>{12, 10, 99}));

        loop.filterPanelOpen = false;
        gui.frame();
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 700 - loop.settingsWidth);
        EXPECT_EQ(loop.filterPipeline.size(), 3u) << "closing the panel keeps the filters";
        loop.shutDown();
    }
    filterRegistry.clear();
}
