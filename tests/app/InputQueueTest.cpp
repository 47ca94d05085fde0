/*
 * Feeds hand-made input events through an InputQueue into an ImGui context that has no window, and
 * checks what the GUI makes of them frame by frame. Events are pushed first; each feed then moves
 * one frame's share into ImGuiIO, and NewFrame turns that state into presses, clicks and double
 * clicks. The context outlives the single cases of a test, so the table-driven tests start each
 * case with a fresh queue and one idle frame.
 */
#include "app/InputQueue.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace {

// A GUI context without a window: frames advance by `DeltaTime`, as a slow renderer makes them.
class InputQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes a layout, so no saved state gets into
        // the tests.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which NewFrame requires; the pixels
        // themselves go unused.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    static InputEvent key(int code, bool down, double time = 0)
    {
        InputEvent e;
        e.kind = InputEvent::Key;
        e.code = code;
        e.down = down;
        e.time = time;
        return e;
    }
    static InputEvent button(bool down, double time, float x = 50, float y = 60)
    {
        InputEvent e;
        e.kind = InputEvent::Button;
        e.code = 0;
        e.down = down;
        e.time = time;
        e.x = x;
        e.y = y;
        return e;
    }

    // One frame; what the GUI saw of it.
    struct Seen {
        bool pressed, down, doubleClicked, clicked;
    };
    // The feed must come before NewFrame, which compares the new input state with the last
    // frame's, and the questions must be asked before the next NewFrame replaces the answers. The
    // 10, 10 is the current pointer position, used when no event waits.
    Seen frame(int code = GLFW_KEY_SPACE, float seconds = 1.0f)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = seconds;
        queue.feed(io, 10, 10);
        ImGui::NewFrame();
        // Repeat is off: with frames of one second, a held key would otherwise count as pressed
        // again.
        const Seen seen{ImGui::IsKeyPressed(code, false), ImGui::IsKeyDown(code),
                        ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left),
                        ImGui::IsMouseClicked(ImGuiMouseButton_Left)};
        ImGui::Render();
        return seen;
    }

    ImGuiContext* context = nullptr;
    InputQueue queue;
};

} // namespace

TEST_F(InputQueueTest, ATapShorterThanAFrameIsSeenAndEachFrameChangesAKeyOnce)
{
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::vector<bool> downPerFrame;
    };
    // Two taps are four changes of one key and so need four frames: down, up, down, up, then a
    // fifth at rest. A's press in between costs Space no extra frame; its release still shows in
    // the second.
    const Case cases[] = {
        {"tap", {key(GLFW_KEY_SPACE, true), key(GLFW_KEY_SPACE, false)}, {true, false, false}},
        {"two taps",
         {key(GLFW_KEY_SPACE, true), key(GLFW_KEY_SPACE, false), key(GLFW_KEY_SPACE, true), key(GLFW_KEY_SPACE, false)},
         {true, false, true, false, false}},
        {"held", {key(GLFW_KEY_SPACE, true)}, {true, true, true}},
        {"other keys in between",
         {key(GLFW_KEY_SPACE, true), key(GLFW_KEY_A, true), key(GLFW_KEY_SPACE, false)},
         {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "held" case leaves Space down in the shared context, so the next case needs the idle
        // frame below to begin with a real press.
        queue = InputQueue();
        frame(); // every key up
        for (const InputEvent& e : c.events)
            queue.push(e);
        bool wasDown = false;
        for (size_t f = 0; f < c.downPerFrame.size(); ++f) {
            const Seen seen = frame();
            EXPECT_EQ(seen.down, c.downPerFrame[f]) << "frame " << f;
            // A press is reported just where down follows up, for two taps in frames 0 and 2.
            EXPECT_EQ(seen.pressed, c.downPerFrame[f] && !wasDown) << "frame " << f;
            wasDown = seen.down;
        }
        EXPECT_TRUE(queue.empty());
    }
    queue = InputQueue();
    // A release with no press before it must not disturb what follows; Shift must then arrive as a
    // modifier too.
    queue.push(key(GLFW_KEY_SPACE, false));
    frame();
    queue.push(key(GLFW_KEY_LEFT_SHIFT, true));
    frame();
    EXPECT_TRUE(ImGui::GetIO().KeyShift);
}

TEST_F(InputQueueTest, DoubleClicksFollowTheEventsTimesNotTheFrames)
{
    struct Case {
        const char* name;
        float frameSeconds;
        double secondPressAt;
        float secondX;
        bool isDouble;
    };
    // Press, release and second press take three frames, so the presses are fed two frames apart.
    // At one second per frame that is 2 s for a pair really 0.15 s apart; at 60 per second it is
    // about 0.03 s for a pair 0.9 s apart. Judging by frames would get both wrong against ImGui's
    // default limit of 0.3 s. The last pair is quick enough but 40 pixels apart.
    const Case cases[] = {
        {"quick pair at one frame per second", 1.0f, 0.15, 50, true},
        {"quick pair at 60 frames per second", 1.0f / 60, 0.15, 50, true},
        {"slow pair fed in quick frames", 1.0f / 60, 0.9, 50, false},
        {"quick pair far apart", 1.0f / 60, 0.15, 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue = InputQueue();
        frame(GLFW_KEY_SPACE, 1.0f);
        // Event times run 100 s ahead of the GUI's clock, so the two can't be compared directly;
        // what counts is the distance between events.
        const double t0 = 100.0 + ImGui::GetTime();
        for (const InputEvent& e :
             {button(true, t0), button(false, t0 + 0.05), button(true, t0 + c.secondPressAt, c.secondX),
              button(false, t0 + c.secondPressAt + 0.05, c.secondX)})
            queue.push(e);
        int clicks = 0, doubles = 0;
        // Four button changes at one per frame leave two frames to spare.
        for (int f = 0; f < 6; ++f) {
            const Seen seen = frame(GLFW_KEY_SPACE, c.frameSeconds);
            clicks += seen.clicked;
            doubles += seen.doubleClicked;
        }
        EXPECT_EQ(clicks, 2) << "both presses reach the GUI";
        EXPECT_EQ(doubles, c.isDouble ? 1 : 0);
    }
}

TEST_F(InputQueueTest, ThePointerIsWhereTheFramesClickHappenedAndCharactersAndTheWheelPassThrough)
{
    queue.push(button(true, 1.0, 120, 130));
    queue.push(button(false, 1.1, 140, 150));
    InputEvent c;
    c.kind = InputEvent::Char;
    c.character = 'x';
    c.x = 140;
    queue.push(c);
    InputEvent wheel;
    wheel.kind = InputEvent::Scroll;
    wheel.wheelY = -1.0f;
    queue.push(wheel);
    ImGuiIO& io = ImGui::GetIO();
    // The fields are read between feed and Render, since ending the frame clears the typed
    // characters and the wheel.
    queue.feed(io, 10, 10);
    EXPECT_EQ(io.MousePos.x, 120);
    EXPECT_EQ(io.MousePos.y, 130);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.InputQueueCharacters.Size, 0) << "the character comes after the release, in the next frame";
    ImGui::NewFrame();
    ImGui::Render();
    // The release, the character and the wheel step don't conflict with each other, so this one
    // feed delivers all three.
    queue.feed(io, 10, 10);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 140) << "where the release happened";
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'x');
    EXPECT_EQ(io.MouseWheel, -1.0f);
    ImGui::NewFrame();
    ImGui::Render();
    queue.feed(io, 10, 10);
    EXPECT_EQ(io.MousePos.x, 10) << "with nothing waiting, the pointer is where it is now";
}
