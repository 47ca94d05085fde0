/*
 * Checks the file dialog at two levels: filters and popup labels on the bare object, then the
 * drawn dialog through a headless ImGui. The fixture gives each test a folder of its own on disk
 * and draws the current browser in each GUI frame. openBrowser builds and opens a dialog; helpers
 * find its lines and widgets by ImGui id and click them, and the tests read the result from the
 * browser's public members or from the lines on screen. The listing is not reread every frame, so
 * files are made before the dialog opens.
 */
#include "ui/FileBrowser.h"

#include "HeadlessGui.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;
using Labels = std::vector<std::string>;

// --- Type filters (no GUI) -------------------------------------------------------------

struct FilterCase {
    // given goes to setTypeFilters; expected is the whole stored list, joint filter included;
    // combined tells whether its first item is that joint filter.
    std::vector<std::string> given;
    std::vector<std::string> expected;
    bool combined;
};

TEST(FileBrowserFilters, LowerCaseDeduplicateAndCombine)
{
    const FilterCase cases[] = {
        {{".JSON", ".json"}, {".json"}, false},
        {{".json", ".txt"}, {".json,.txt", ".json", ".txt"}, true},
        {{".TXT", ".json", ".txt", ".Json"}, {".txt,.json", ".txt", ".json"}, true},
        {{".json", ".*"}, {".json", ".*"}, false},
        {{".*", ".json", ".txt"}, {".*", ".json", ".txt"}, false},
        {{}, {}, false},
    };
    // One browser takes the cases in turn, so each call must replace the former list; the index is
    // set to 5 first to show that it goes back to 0.
    FileBrowser browser(0, fs::temp_directory_path());
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.given));
        browser.typeFilterIndex = 5;
        browser.setTypeFilters(c.given);
        EXPECT_EQ(browser.typeFilters, c.expected);
        EXPECT_EQ(browser.hasCombinedFilter, c.combined);
        EXPECT_EQ(browser.typeFilterIndex, 0u);
    }
}

// ImGui makes a popup's id from the whole label but draws the part before "##". The object's
// address after it keeps two browsers with the same title apart; setTitle must rebuild the label
// and keep that address.
TEST(FileBrowserLabels, TitleMakesUniquePopupLabels)
{
    FileBrowser a(0, fs::temp_directory_path());
    FileBrowser b(0, fs::temp_directory_path());
    EXPECT_EQ(a.title, "file browser");
    EXPECT_EQ(a.popupLabel.rfind("file browser##filebrowser_", 0), 0u);
    EXPECT_NE(a.popupLabel, b.popupLabel);
    a.setTitle("Pick one");
    EXPECT_EQ(a.popupLabel, "Pick one##filebrowser_" + std::to_string(reinterpret_cast<std::uintptr_t>(&a)));
    EXPECT_EQ(a.newDirPopupLabel, "new dir##new_dir_" + std::to_string(reinterpret_cast<std::uintptr_t>(&a)));
}

// --- The dialog, driven through ImGui ------------------------------------------------------

class FileBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the counter make the folder unique among test processes running at
        // once and among the tests of one process.
        static int counter = 0;
        root =
            fs::temp_directory_path() / ("veltrix-ui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root);
        // Tests compare paths with root for equality, so it is brought to absolute, normal form
        // first.
        root = fs::absolute(root).lexically_normal();
        gui.body = [this] {
            if (browser)
                browser->display();
        };
    }
    void TearDown() override
    {
        // The browser goes before its folder, and the error_code overload keeps a failed removal
        // from throwing out of TearDown.
        browser.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The parent folder must be there already, as the stream does not create it: makeDir("sub")
    // comes before makeFile("sub/inner.txt").
    void makeFile(const std::string& name) const { std::ofstream(root / name) << "x"; }
    void makeDir(const std::string& name) const { fs::create_directories(root / name); }

    // Replaces any earlier browser, so a test that calls this in a loop starts each case with
    // fresh state in root. The three frames give the popup time to open and settle before widgets
    // are looked for.
    FileBrowser& openBrowser(unsigned options, const std::vector<std::string>& filters = {})
    {
        browser = std::make_unique<FileBrowser>(options, root);
        browser->setTypeFilters(filters);
        browser->open();
        gui.frames(3);
        return *browser;
    }

    // Looks the window up by its label, so it needs a browser; nullptr means that the dialog is
    // closed, which is how dialogOpen tells.
    ImGuiWindow* dialog() const { return HeadlessGui::window(browser->popupLabel); }
    bool dialogOpen() const { return dialog() != nullptr; }

    // Labels of the listed lines from top to bottom, with where to click them.
    std::vector<std::pair<std::string, ImVec2>> rows()
    {
        // Reads the list off the screen. Each entry's label is turned into the id it would have in
        // the list window, then a sweep down a column 20 pixels from the left edge reports the ids
        // it meets. Entries that are filtered out or hidden are in the map but are not met, so the
        // result holds just the lines drawn.
        ImGuiWindow* window = dialog();
        ImGuiWindow* list = window ? HeadlessGui::child(window, "ch") : nullptr;
        // ASSERT macros need a function that returns void, so this records the failure and returns
        // an empty list; rowOf does the same with a point off the screen, where a click hits no
        // entry.
        if (!list) {
            ADD_FAILURE() << "the dialog is not open";
            return {};
        }
        std::map<ImGuiID, std::string> labels;
        for (const FileEntry& entry : browser->entries)
            labels[HeadlessGui::idIn(list, entry.label)] = entry.label;
        std::vector<std::pair<std::string, ImVec2>> result;
        for (const auto& [id, position] : gui.sweepColumn(list, list->InnerRect.Min.x + 20))
            if (labels.count(id))
                result.push_back({labels[id], position});
        return result;
    }
    Labels shown()
    {
        Labels labels;
        for (const auto& row : rows())
            labels.push_back(row.first);
        return labels;
    }
    ImVec2 rowOf(const std::string& label)
    {
        for (const auto& [text, position] : rows())
            if (text == label)
                return position;
        ADD_FAILURE() << label << " is not listed";
        return ImVec2(-100, -100);
    }
    void clickEntry(const std::string& label, bool ctrl = false, bool shift = false)
    {
        gui.click(rowOf(label), ctrl, shift);
    }

    // Heights of the dialog's rows, worked out from the layout of the last frame drawn: the top
    // row begins where the content starts, the bottom row ends at its lowest point, and the typed
    // name sits one row above that.
    float topRowY() const { return dialog()->DC.CursorStartPos.y + ImGui::GetFontSize() * 0.6f; }
    float bottomRowY() const { return dialog()->DC.CursorMaxPos.y - ImGui::GetFrameHeight() * 0.5f; }
    float typedFieldY() const { return bottomRowY() - ImGui::GetFrameHeightWithSpacing(); }

    // Clicks a widget of the dialog's top or bottom row.
    void clickWidget(ImGuiID id)
    {
        if (!dialog()) {
            ADD_FAILURE() << "the dialog is not open";
            return;
        }
        for (const float y : {topRowY(), bottomRowY()})
            if (const auto position = gui.findInRow(dialog(), y, id)) {
                gui.click(*position);
                return;
            }
        ADD_FAILURE() << "widget not found";
    }
    // The label must match exactly, spaces included, because the id is a hash of it: " ok " is the
    // dialog's button, while "ok" belongs to the new folder popup.
    void clickButton(const std::string& label)
    {
        if (dialog())
            clickWidget(HeadlessGui::idIn(dialog(), label));
        else
            ADD_FAILURE() << "the dialog is not open";
    }
    void hoverDialog()
    {
        if (dialog())
            gui.moveMouse(dialog()->Rect().GetCenter());
        else
            ADD_FAILURE() << "the dialog is not open";
    }

    Names selection() const
    {
        Names names;
        for (const fs::path& name : browser->selectedNames)
            names.insert(name.string());
        return names;
    }

    HeadlessGui gui;
    std::unique_ptr<FileBrowser> browser;
    fs::path root;
};

TEST_F(FileBrowserTest, ListsDirectoriesFirstInCodeUnitOrderAndHidesDollarNames)
{
    // Both b and B are made, so the test needs a file system that tells case apart.
    for (const char* d : {"b", "B", "_d", "$sys"})
        makeDir(d);
    for (const char* f : {"a.txt", "Z.txt", "$hidden.txt"})
        makeFile(f);
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root / "b", root / "linkToDir");
    fs::create_symlink(root / "nowhere", root / "dangling");
    openBrowser(0);

    // Two views of one folder: entries keeps the "$" names, while the lines on screen leave them
    // out. Hiding therefore happens when drawing, not when reading.
    std::vector<std::string> names;
    for (const FileEntry& entry : browser->entries)
        names.push_back(entry.name.string());
    // "$" (0x24) sorts before "." and upper case before lower case; links count as their
    // targets, dangling links and pipes are not listed.
    EXPECT_EQ(names,
              (std::vector<std::string>{"$sys", "..", "B", "_d", "b", "linkToDir", "$hidden.txt", "Z.txt", "a.txt"}));
    EXPECT_EQ(shown(), (Labels{"[D] ..", "[D] B", "[D] _d", "[D] b", "[D] linkToDir", "[F] Z.txt", "[F] a.txt"}));
}

// These are the rules of std::filesystem::path::extension: a leading dot starts no extension and a
// trailing one gives ".". The case is kept, so matching against the lower-case filters has to
// ignore it.
TEST_F(FileBrowserTest, EntryExtensionsFollowTheLastDot)
{
    for (const char* f : {"a.tar.gz", ".bashrc", "noext", "UP.JSON", "trailing."})
        makeFile(f);
    openBrowser(0);
    std::map<std::string, std::string> extensions;
    for (const FileEntry& entry : browser->entries)
        extensions[entry.name.string()] = entry.extension.string();
    EXPECT_EQ(extensions, (std::map<std::string, std::string>{{"..", ""},
                                                              {"a.tar.gz", ".gz"},
                                                              {".bashrc", ""},
                                                              {"noext", ""},
                                                              {"UP.JSON", ".JSON"},
                                                              {"trailing.", "."}}));
}

struct ShownCase {
    // index goes into typeFilterIndex and counts the stored list, where a joint filter takes place
    // 0: with .json and .txt given, 2 means .txt.
    const char* name;
    unsigned options;
    std::vector<std::string> filters;
    unsigned index;
    Labels expected;
};

TEST_F(FileBrowserTest, TypeFilterAndModeDecideWhichFilesAreShown)
{
    for (const char* f : {"a.json", "B.JSON", "c.txt", "d.png", "noext"})
        makeFile(f);
    makeDir("sub");
    const Labels dirs = {"[D] ..", "[D] sub"};
    const auto with = [&](Labels files) {
        Labels all = dirs;
        all.insert(all.end(), files.begin(), files.end());
        return all;
    };
    // With ".*" among the filters there is no joint one, so index 1 is ".*" itself. An index past
    // the end, 7 here, filters nothing.
    const ShownCase cases[] = {
        {"no filter", 0, {}, 0, with({"[F] B.JSON", "[F] a.json", "[F] c.txt", "[F] d.png", "[F] noext"})},
        {"combined", 0, {".json", ".txt"}, 0, with({"[F] B.JSON", "[F] a.json", "[F] c.txt"})},
        {"second of combined", 0, {".json", ".txt"}, 2, with({"[F] c.txt"})},
        {"single, any case", 0, {".JSON"}, 0, with({"[F] B.JSON", "[F] a.json"})},
        {"all files", 0, {".json", ".*"}, 1, with({"[F] B.JSON", "[F] a.json", "[F] c.txt", "[F] d.png", "[F] noext"})},
        {"index out of range",
         0,
         {".json"},
         7,
         with({"[F] B.JSON", "[F] a.json", "[F] c.txt", "[F] d.png", "[F] noext"})},
        {"directory mode", FileBrowser::DirectoryMode, {".txt"}, 0, with({"[F] c.txt"})},
        {"directory mode, files hidden", FileBrowser::DirectoryMode | FileBrowser::HideFiles, {}, 0, dirs},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        openBrowser(c.options, c.filters);
        // Set after openBrowser, because setTypeFilters puts the index back to 0.
        browser->typeFilterIndex = c.index;
        gui.frame();
        EXPECT_EQ(shown(), c.expected);
    }
}

TEST_F(FileBrowserTest, FilterComboSwitchesTheFilterAndKeepsTheSelection)
{
    for (const char* f : {"a.json", "c.txt"})
        makeFile(f);
    openBrowser(0, {".json", ".txt"});
    clickEntry("[F] a.json");
    ASSERT_TRUE(dialogOpen());
    clickWidget(HeadlessGui::idIn(dialog(), "##type_filters"));
    // The combo's list is a popup of its own. Had it not opened, the topmost popup would still be
    // the dialog, hence the two checks.
    ImGuiWindow* combo = HeadlessGui::topPopup();
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(combo, dialog()) << "the combo list did not open";
    std::optional<ImVec2> txt;
    for (const auto& [id, position] : gui.sweepColumn(combo, combo->Pos.x + 10))
        if (id == HeadlessGui::idIn(combo, ".txt"))
            txt = position;
    ASSERT_TRUE(txt.has_value());
    gui.click(*txt);
    EXPECT_EQ(browser->typeFilterIndex, 2u);
    EXPECT_EQ(shown(), (Labels{"[D] ..", "[F] c.txt"}));
    // a.json is no longer listed, yet stays selected: filtering affects what is drawn, not what
    // was chosen.
    EXPECT_EQ(selection(), (Names{"a.json"}));
}

TEST_F(FileBrowserTest, ClicksSelectWithCtrlAndShiftRanges)
{
    for (const char* f : {"a.txt", "b.txt", "c.png", "d.txt", "e.txt"})
        makeFile(f);
    makeDir("sub");
    openBrowser(FileBrowser::MultiSelect, {".txt"});

    // The range starts at the first wanted, unfiltered entry until a click moves it.
    clickEntry("[F] b.txt", false, true);
    EXPECT_EQ(selection(), (Names{"a.txt", "b.txt"}));
    // A plain click selects one entry and sets the anchor. Both Shift clicks that follow replace
    // the selection with the range from b.txt, first down to e.txt and then up to a.txt, and
    // neither moves the anchor.
    clickEntry("[F] b.txt");
    EXPECT_EQ(selection(), (Names{"b.txt"}));
    clickEntry("[F] e.txt", false, true);
    EXPECT_EQ(selection(), (Names{"b.txt", "d.txt", "e.txt"})) << "c.png is filtered out";
    clickEntry("[F] a.txt", false, true);
    EXPECT_EQ(selection(), (Names{"a.txt", "b.txt"})) << "the anchor stays at b";
    // Ctrl toggles one entry and leaves the others: e.txt is added, then a.txt, already selected,
    // is taken out.
    clickEntry("[F] e.txt", true);
    EXPECT_EQ(selection(), (Names{"a.txt", "b.txt", "e.txt"}));
    clickEntry("[F] a.txt", true);
    EXPECT_EQ(selection(), (Names{"b.txt", "e.txt"}));
    clickEntry("[D] sub", true);
    EXPECT_EQ(selection(), (Names{"b.txt", "e.txt"})) << "Ctrl on an unwanted kind changes nothing";
    clickEntry("[F] d.txt");
    EXPECT_EQ(selection(), (Names{"d.txt"}));
    clickEntry("[D] ..");
    EXPECT_TRUE(selection().empty());
}

TEST_F(FileBrowserTest, WithoutMultiSelectCtrlAndShiftAreIgnored)
{
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        makeFile(f);
    openBrowser(0);
    clickEntry("[F] a.txt");
    clickEntry("[F] c.txt", true);
    EXPECT_EQ(selection(), (Names{"c.txt"}));
    // With ranges in force, c.txt to a.txt would give three names; here Shift acts as a plain
    // click.
    clickEntry("[F] a.txt", false, true);
    EXPECT_EQ(selection(), (Names{"a.txt"}));
    clickEntry("[F] a.txt", true);
    EXPECT_EQ(selection(), (Names{"a.txt"})) << "a plain click on a selected entry keeps it alone";
}

struct SelectAllCase {
    const char* name;
    unsigned options;
    std::vector<std::string> filters;
    Names expected;
};

TEST_F(FileBrowserTest, CtrlASelectsEveryWantedEntryWhateverSortsBeforeDotDot)
{
    // "#" (0x23) and "(" (0x28) come before "." (0x2e), which puts ".." at index 2 and z behind
    // it. Selecting all must leave out ".." by its name, not by starting from a fixed position.
    for (const char* d : {"#first", "(second", "z"})
        makeDir(d);
    for (const char* f : {"a.json", "b.txt"})
        makeFile(f);
    const SelectAllCase cases[] = {
        {"directories", FileBrowser::DirectoryMode | FileBrowser::MultiSelect, {}, {"#first", "(second", "z"}},
        {"filtered files", FileBrowser::MultiSelect, {".json"}, {"a.json"}},
        {"needs MultiSelect", FileBrowser::DirectoryMode, {}, {}},
    };
    for (const SelectAllCase& c : cases) {
        SCOPED_TRACE(c.name);
        openBrowser(c.options, c.filters);
        ASSERT_EQ(browser->entries[2].name, "..") << "two directories sort before ..";
        hoverDialog();
        gui.pressKey(HeadlessGui::keyA, true);
        EXPECT_EQ(selection(), c.expected);
    }
}

// The field has the focus, so Ctrl+A selects its text. a.txt is a wanted entry and would be
// selected if the list took the key too.
TEST_F(FileBrowserTest, CtrlAIsLeftToAFocusedTextField)
{
    makeFile("a.txt");
    openBrowser(FileBrowser::MultiSelect | FileBrowser::TypedFileName);
    ASSERT_TRUE(dialogOpen());
    const auto field = gui.findInRow(dialog(), typedFieldY(), HeadlessGui::idIn(dialog(), "##typed_file_name"));
    ASSERT_TRUE(field.has_value());
    gui.click(*field);
    gui.pressKey(HeadlessGui::keyA, true);
    EXPECT_TRUE(selection().empty());
}

TEST_F(FileBrowserTest, OkNeedsASelectionInFileModeButNotInDirectoryMode)
{
    makeFile("a.txt");
    makeDir("sub");

    openBrowser(0);
    clickButton(" ok ");
    EXPECT_FALSE(browser->isConfirmed());
    EXPECT_TRUE(dialogOpen());
    clickEntry("[F] a.txt");
    clickButton(" ok ");
    EXPECT_TRUE(browser->isConfirmed());
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(browser->selectedPath(), root / "a.txt");

    // With nothing selected, directory mode confirms the folder being shown, and selectedPath
    // gives that folder itself.
    openBrowser(FileBrowser::DirectoryMode);
    clickButton(" ok ");
    EXPECT_TRUE(browser->isConfirmed());
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(browser->selectedPath(), root);

    // Confirmation and selection outlive the dialog until the owner clears them.
    openBrowser(FileBrowser::DirectoryMode);
    clickEntry("[D] sub");
    clickButton(" ok ");
    EXPECT_EQ(browser->selectedPath(), root / "sub");
    // clearSelection withdraws the confirmation too, after which selectedPath falls back to the
    // current folder.
    browser->clearSelection();
    EXPECT_FALSE(browser->isConfirmed());
    EXPECT_EQ(browser->selectedPath(), root);
}

struct KeyCase {
    const char* name;
    unsigned options;
    int key;
    bool closes;
    bool confirms;
};

TEST_F(FileBrowserTest, KeysConfirmAndCancelOnlyWhenEnabledAndHovered)
{
    makeFile("a.txt");
    const KeyCase cases[] = {
        {"Enter confirms", FileBrowser::EnterConfirms, HeadlessGui::keyEnter, true, true},
        {"Enter without option", 0, HeadlessGui::keyEnter, false, false},
        {"Escape cancels", FileBrowser::EscapeCancels, HeadlessGui::keyEscape, true, false},
        {"Escape without option", 0, HeadlessGui::keyEscape, false, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        openBrowser(c.options);
        clickEntry("[F] a.txt");
        // The same key is pressed twice: first with the mouse in the corner of the screen, where
        // it must do nothing, then over the dialog. The order matters, as the second press may
        // close it.
        gui.moveMouse(ImVec2(2, 2));
        gui.pressKey(c.key);
        EXPECT_TRUE(dialogOpen()) << "the mouse is outside the dialog";
        hoverDialog();
        gui.pressKey(c.key);
        EXPECT_EQ(dialogOpen(), !c.closes);
        EXPECT_EQ(browser->isConfirmed(), c.confirms);
    }
    openBrowser(0);
    clickButton("cancel");
    EXPECT_FALSE(dialogOpen());
    EXPECT_FALSE(browser->isConfirmed());
}

TEST_F(FileBrowserTest, ActivatingEntriesEntersDirectoriesAndConfirmsFiles)
{
    makeDir("sub");
    makeFile("sub/inner.txt");
    openBrowser(0);

    gui.doubleClick(rowOf("[D] sub"));
    EXPECT_EQ(browser->currentDirectory, root / "sub");
    EXPECT_TRUE(dialogOpen());
    gui.doubleClick(rowOf("[D] .."));
    EXPECT_EQ(browser->currentDirectory, root);

    // The gamepad's activate button on the hovered entry does the same.
    gui.moveMouse(rowOf("[D] sub"));
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
    gui.frames(2);
    EXPECT_EQ(browser->currentDirectory, root / "sub");

    gui.pause();
    gui.doubleClick(rowOf("[F] inner.txt"));
    EXPECT_TRUE(browser->isConfirmed());
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(browser->selectedPath(), root / "sub" / "inner.txt");
}

TEST_F(FileBrowserTest, OkAndEnterEnterAClickedFolderInFileMode)
{
    makeDir("sub");
    makeFile("sub/inner.txt");
    makeFile("a.txt");
    struct Case {
        const char* name;
        bool useEnter;
    };
    // The browser is opened without EnterConfirms, so Enter would not confirm a file here but
    // still goes into a highlighted folder. The click before it leaves the mouse over the dialog,
    // which the key needs.
    for (const Case& c : {Case{"ok", false}, Case{"Enter", true}}) {
        SCOPED_TRACE(c.name);
        openBrowser(0);
        browser->setDirectory(root);
        clickEntry("[D] sub");
        EXPECT_TRUE(selection().empty()) << "a folder is not a file to confirm";
        c.useEnter ? gui.pressKey(HeadlessGui::keyEnter) : clickButton(" ok ");
        EXPECT_EQ(browser->currentDirectory, root / "sub");
        EXPECT_TRUE(dialogOpen());
        EXPECT_FALSE(browser->isConfirmed());
        // Inside, nothing is highlighted: " ok " waits for a file again.
        c.useEnter ? gui.pressKey(HeadlessGui::keyEnter) : clickButton(" ok ");
        EXPECT_EQ(browser->currentDirectory, root / "sub");
        EXPECT_FALSE(browser->isConfirmed());
        // ".." clicked once and entered goes back up.
        clickEntry("[D] ..");
        c.useEnter ? gui.pressKey(HeadlessGui::keyEnter) : clickButton(" ok ");
        EXPECT_EQ(browser->currentDirectory, root);
        // A file clicked after a folder is what " ok " confirms.
        clickEntry("[D] sub");
        // The last click decides: selecting a.txt must drop the highlight on sub, or " ok " would
        // go into the folder.
        clickEntry("[F] a.txt");
        clickButton(" ok ");
        EXPECT_TRUE(browser->isConfirmed());
        EXPECT_EQ(browser->selectedPath(), root / "a.txt");
        browser->clearSelection();
    }
}

// ImGui writes a section for each window whose settings are kept. The popup's label holds an
// object's address, which can differ from run to run, so such sections would pile up in the layout
// file.
TEST_F(FileBrowserTest, TheDialogLeavesNoSectionInTheLayoutFile)
{
    openBrowser(0);
    ASSERT_TRUE(dialogOpen());
    gui.frames(2);
    const std::string layout = ImGui::SaveIniSettingsToMemory();
    EXPECT_EQ(layout.find("##filebrowser_"), std::string::npos) << layout;
}

// Files are drawn in directory mode but cannot be chosen, so neither the single clicks nor the
// double click they form has an effect.
TEST_F(FileBrowserTest, InDirectoryModeAFileDoubleClickConfirmsNothing)
{
    makeFile("a.txt");
    openBrowser(FileBrowser::DirectoryMode);
    gui.doubleClick(rowOf("[F] a.txt"));
    EXPECT_FALSE(browser->isConfirmed());
    EXPECT_TRUE(dialogOpen());
    EXPECT_TRUE(selection().empty()) << "a file is not the wanted kind";
}

TEST_F(FileBrowserTest, DotDotAtTheRootStaysAtTheRoot)
{
    openBrowser(0);
    // The parent of "/" is "/" itself, so going up from here must succeed in place, without an
    // error in statusText.
    ASSERT_TRUE(browser->setDirectory("/"));
    gui.frame();
    gui.doubleClick(rowOf("[D] .."));
    EXPECT_EQ(browser->currentDirectory, fs::path("/"));
    EXPECT_TRUE(browser->statusText.empty()) << browser->statusText;
}

TEST_F(FileBrowserTest, PathButtonsStartAtTheRootAndJumpUp)
{
    makeDir("sub/deeper");
    openBrowser(0);
    ASSERT_TRUE(browser->setDirectory(root / "sub" / "deeper"));
    gui.frame();
    ASSERT_TRUE(dialogOpen());
    // Path buttons get their id from the element's position and text. For a root of /tmp/x the
    // elements are "/", "tmp" and "x", so sub is number 3, the count of root's elements.
    const int subIndex = static_cast<int>(std::distance(root.begin(), root.end()));
    const auto sub = gui.findInRow(dialog(), topRowY(), HeadlessGui::idIn(dialog(), subIndex, "sub"));
    const auto slash = gui.findInRow(dialog(), topRowY(), HeadlessGui::idIn(dialog(), 0, "/"));
    ASSERT_TRUE(sub.has_value());
    ASSERT_TRUE(slash.has_value()) << "the first path button is the root";
    EXPECT_LT(slash->x, sub->x);
    // Both positions were taken before the first jump; the root's stays valid because its button
    // is still first in the row.
    gui.click(*sub);
    EXPECT_EQ(browser->currentDirectory, root / "sub");
    gui.click(*slash);
    EXPECT_EQ(browser->currentDirectory, fs::path("/"));
}

struct TypedPathCase {
    const char* name;
    std::string typed;
    fs::path expectedDirectory; // relative to root; empty: stays
    std::string expectedStatus;
};

TEST_F(FileBrowserTest, TypedPathGoesToTheDirectoryOrItsParent)
{
    makeDir("sub");
    makeFile("sub/file.txt");
    // A path to something that is not a folder leads to its parent if that exists, whether or not
    // the last name does. With neither, the browser stays and the message quotes the typed text.
    const TypedPathCase cases[] = {
        {"directory", (root / "sub").string(), "sub", ""},
        {"file inside one", (root / "sub" / "file.txt").string(), "sub", ""},
        {"missing file in a directory", (root / "sub" / "new.txt").string(), "sub", ""},
        {"nothing", "/no/such/place", "", "[/no/such/place] is not a valid directory"},
    };
    for (const TypedPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        openBrowser(FileBrowser::PathTextEdit);
        clickButton("#");
        EXPECT_TRUE(browser->editingPath);
        EXPECT_EQ(browser->pathText, root.string());
        gui.frames(2);     // the field takes the focus a frame later and only then accepts text
        gui.type(c.typed); // it selected its text on focus, so this replaces it
        gui.pressKey(HeadlessGui::keyEnter);
        // Joining an empty path would add a trailing slash and compare unequal to root, so an
        // empty expectation stands for root itself.
        EXPECT_EQ(browser->currentDirectory, c.expectedDirectory.empty() ? root : root / c.expectedDirectory);
        EXPECT_EQ(browser->statusText, c.expectedStatus);
        gui.frame();
        EXPECT_FALSE(browser->editingPath) << "the path buttons come back once the field is left";
    }
}

TEST_F(FileBrowserTest, RefreshShowsChangesAndKeepsOnlyListedSelections)
{
    for (const char* f : {"a.txt", "b.txt"})
        makeFile(f);
    openBrowser(FileBrowser::MultiSelect | FileBrowser::TypedFileName);
    clickEntry("[F] a.txt");
    clickEntry("[F] b.txt", true);
    ASSERT_EQ(selection(), (Names{"a.txt", "b.txt"}));
    // The disk changes behind the dialog. The old lines stay until "*" rereads the folder; then
    // a.txt is dropped from the selection because it is no longer listed.
    fs::remove(root / "a.txt");
    makeFile("c.txt");
    EXPECT_EQ(shown(), (Labels{"[D] ..", "[F] a.txt", "[F] b.txt"})) << "no listing before '*'";
    clickButton("*");
    EXPECT_EQ(shown(), (Labels{"[D] ..", "[F] b.txt", "[F] c.txt"}));
    EXPECT_EQ(selection(), (Names{"b.txt"}));

    // A typed name is kept although it is not listed.
    ASSERT_TRUE(dialogOpen());
    const auto field = gui.findInRow(dialog(), typedFieldY(), HeadlessGui::idIn(dialog(), "##typed_file_name"));
    ASSERT_TRUE(field.has_value());
    gui.click(*field);
    gui.pressKey(HeadlessGui::keyA, true); // selects the field's text, not the list
    EXPECT_EQ(selection(), (Names{"b.txt"}));
    gui.type("new.json");
    EXPECT_EQ(selection(), (Names{"new.json"}));
    // new.json does not exist on disk, yet it survives the kind of refresh that dropped a.txt, and
    // it can be confirmed.
    clickButton("*");
    EXPECT_EQ(selection(), (Names{"new.json"}));
    clickButton(" ok ");
    EXPECT_TRUE(browser->isConfirmed());
    EXPECT_EQ(browser->selectedPath(), root / "new.json");
}

TEST_F(FileBrowserTest, ClickingAFileFillsTheTypedName)
{
    makeFile("a.txt");
    openBrowser(FileBrowser::TypedFileName);
    clickEntry("[F] a.txt");
    EXPECT_EQ(browser->typedFileName, "a.txt");
    clickEntry("[F] a.txt");
    EXPECT_EQ(browser->typedFileName, "") << "a click on the selected entry empties the field";
}

TEST_F(FileBrowserTest, NewFolderButtonCreatesOrReportsAnExistingName)
{
    openBrowser(FileBrowser::NewFolderButton);
    // The second round meets the folder made by the first, so creation fails and statusText says
    // so; in both rounds the popup closes and the list shows the folder without a press of "*".
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        clickButton("+");
        ImGuiWindow* popup = HeadlessGui::topPopup();
        ASSERT_NE(popup, nullptr);
        ASSERT_NE(popup, dialog()) << "the name popup did not open";
        const auto name = gui.find(popup, HeadlessGui::idIn(popup, "name"));
        ASSERT_TRUE(name.has_value());
        gui.click(*name);
        EXPECT_EQ(browser->newDirName, "");
        gui.type("made");
        const auto ok = gui.find(popup, HeadlessGui::idIn(popup, "ok"));
        ASSERT_TRUE(ok.has_value());
        gui.click(*ok);
        EXPECT_EQ(HeadlessGui::topPopup(), dialog()) << "the name popup closes";
        EXPECT_TRUE(fs::is_directory(root / "made"));
        EXPECT_EQ(shown(), (Labels{"[D] ..", "[D] made"}));
        EXPECT_EQ(browser->statusText, attempt == 0 ? "" : "failed to create made");
    }
}

struct FailureCase {
    const char* name;
    fs::path start;  // relative to root, where the browser is before the change
    fs::path target; // relative to root
    bool removeStart;
    fs::path expected; // relative to root
};

TEST_F(FileBrowserTest, FailedDirectoryChangeReportsAndFallsBack)
{
    makeDir("previous");
    makeFile("file.txt");
    const FailureCase cases[] = {
        {"back to the previous directory", "previous", "missing", false, "previous"},
        {"from the default, to the default", "", "missing", false, ""},
        {"previous gone, to the default", "previous", "missing", true, ""},
        {"a file is no directory", "previous", "file.txt", false, "previous"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made again for each case, since the third removes it.
        makeDir("previous");
        openBrowser(0);
        ASSERT_TRUE(browser->setDirectory(root / c.start));
        // With the folder it stood in gone, the browser cannot go back there and falls through to
        // the one given to the constructor, which is root.
        if (c.removeStart)
            fs::remove_all(root / "previous");
        EXPECT_FALSE(browser->setDirectory(root / c.target));
        EXPECT_EQ(browser->statusText.rfind("error: ", 0), 0u) << browser->statusText;
        EXPECT_GT(browser->statusText.size(), 7u) << "the error's own text follows";
        EXPECT_EQ(browser->currentDirectory, c.expected.empty() ? root : root / c.expected);
        gui.frame();
        EXPECT_FALSE(shown().empty()) << "the dialog lists the fallback";
    }
}

TEST_F(FileBrowserTest, UnreadableEntryFailsTheListingUnlessSkipped)
{
    makeDir("sub");
    makeFile("sub/ok.txt");
    // The target is relative, so sub/loop points at itself. Unlike a dangling link, which is
    // simply left out of the list, its status is an error.
    fs::create_symlink("loop", root / "sub" / "loop"); // resolving it never ends (ELOOP)

    openBrowser(0);
    EXPECT_FALSE(browser->setDirectory(root / "sub"));
    EXPECT_NE(browser->statusText.find("directory_entry::status"), std::string::npos) << browser->statusText;
    EXPECT_EQ(browser->currentDirectory, root);

    openBrowser(FileBrowser::SkipUnreadableEntries);
    EXPECT_TRUE(browser->setDirectory(root / "sub"));
    gui.frame();
    EXPECT_EQ(shown(), (Labels{"[D] ..", "[F] ok.txt"}));
}

TEST_F(FileBrowserTest, OpenClearsSelectionAndStatusButKeepsTheDirectory)
{
    makeDir("sub");
    makeFile("sub/a.txt");
    openBrowser(0);
    ASSERT_TRUE(browser->setDirectory(root / "sub"));
    // Fails on purpose: the browser stays in sub and statusText is set, so that open() has
    // something to clear.
    browser->setDirectory(root / "missing");
    gui.frame();
    clickEntry("[F] a.txt");
    clickButton(" ok ");
    ASSERT_TRUE(browser->isConfirmed());
    ASSERT_FALSE(browser->statusText.empty());

    // Opens the same object again; openBrowser would build a new one and show nothing about what
    // is cleared.
    browser->open();
    gui.frames(3);
    EXPECT_TRUE(dialogOpen());
    EXPECT_FALSE(browser->isConfirmed());
    EXPECT_TRUE(browser->selectedNames.empty());
    EXPECT_TRUE(browser->statusText.empty());
    EXPECT_EQ(browser->currentDirectory, root / "sub");
}

TEST_F(FileBrowserTest, PopupTakesTheConfiguredSizeWhenItOpens)
{
    // Built by hand, since openBrowser would open the dialog before the size could be set.
    browser = std::make_unique<FileBrowser>(0, root);
    browser->width = 420;
    browser->height = 300;
    browser->open();
    gui.frames(3);
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(dialog()->Size.x, 420.0f);
    EXPECT_EQ(dialog()->Size.y, 300.0f);
}

TEST_F(FileBrowserTest, ADialogLargerThanTheWindowStaysInsideItWithItsButtonsInReach)
{
    makeFile("cameraconfig.json");
    // atOpening is the display size when the dialog opens, afterwards the size it changes to while
    // open. Equal values mean no change, and zero stands for a minimised window, which is brought
    // back to its first size before the checks.
    struct Case {
        const char* name;
        ImVec2 atOpening, afterwards;
    };
    const Case cases[] = {
        {"room enough", ImVec2(1600, 900), ImVec2(1600, 900)},
        {"too narrow", ImVec2(1024, 768), ImVec2(1024, 768)},
        {"too small both ways", ImVec2(900, 540), ImVec2(900, 540)},
        {"made smaller while open", ImVec2(1600, 900), ImVec2(800, 500)},
        {"minimised while open, then back", ImVec2(1600, 900), ImVec2(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = c.atOpening;
        browser = std::make_unique<FileBrowser>(0, root);
        browser->width = 1060;
        browser->height = 620;
        browser->open();
        gui.frames(3);
        io.DisplaySize = c.afterwards;
        gui.frames(3);
        if (c.afterwards.x == 0)
            io.DisplaySize = c.atOpening;
        gui.frames(3);
        ASSERT_TRUE(dialogOpen());
        const ImVec2 display = io.DisplaySize;
        const ImRect rect = dialog()->Rect();
        // The wanted 1060 by 620 is cut to the display where it does not fit: 1024 by 768 gives
        // 1024 by 620, and 900 by 540 gives 900 by 540.
        EXPECT_EQ(rect.GetWidth(), std::min(1060.0f, display.x));
        EXPECT_EQ(rect.GetHeight(), std::min(620.0f, display.y));
        EXPECT_GE(rect.Min.x, 0.0f);
        EXPECT_GE(rect.Min.y, 0.0f);
        EXPECT_LE(rect.Max.x, display.x);
        EXPECT_LE(rect.Max.y, display.y);
        // Where it fits, it stays where it opened: in the middle.
        if (c.atOpening.x == c.afterwards.x) {
            EXPECT_EQ(rect.GetCenter().x, std::floor(display.x * 0.5f));
            EXPECT_EQ(rect.GetCenter().y, std::floor(display.y * 0.5f));
        }
        // A full selection and confirmation shows that the list and the " ok " button can still be
        // reached at this size.
        clickEntry("[F] cameraconfig.json");
        clickButton(" ok ");
        EXPECT_TRUE(browser->isConfirmed());
        EXPECT_EQ(browser->selectedPath(), root / "cameraconfig.json");
    }
}

} // namespace
