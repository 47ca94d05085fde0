/*
 * Runs a file dialog in Dear ImGui: it lists a directory, tracks what is selected and reports a
 * confirmed choice. open() reads the listing and leaves a request that the next display() turns
 * into a popup; display() then draws the dialog and handles its input on each frame. Changes of
 * directory go through setDirectory(), which calls enterDirectory() and listDirectory(); those two
 * throw, and setDirectory() turns the exception into a status text and a fallback. Selections are
 * kept as names, while clicks and the range anchor are positions in the current listing.
 */
#include "ui/FileBrowser.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// u8string() yields char8_t, which ImGui does not take, so the bytes are copied unchanged into a
// plain string.
std::string toUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Goes through u8string because a path built from a plain std::string is read in the platform's
// narrow encoding, which on Windows need not be UTF-8.
fs::path fromUtf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Touches A to Z alone, so the bytes of multi-byte UTF-8 characters stay as they are and the
// locale has no say: ".PNG" becomes ".png".
std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Absolute paths without "." / ".." elements or a trailing separator, so that the path
// buttons and ".." (parent_path) behave.
fs::path normalized(const fs::path& path)
{
    // "/data/scans/" keeps its separator when normalised and has an empty file name, so the parent
    // "/data/scans" is taken. Left in place, the separator would make ".." lead to the same folder
    // again. A bare root has no relative part and stays.
    fs::path result = path.lexically_normal();
    if (result.has_relative_path() && result.filename().empty())
        result = result.parent_path();
    return result;
}

FileEntry makeEntry(const fs::path& name, bool isDirectory)
{
    FileEntry entry;
    entry.isDirectory = isDirectory;
    entry.name = name;
    entry.label = (isDirectory ? "[D] " : "[F] ") + toUtf8(name);
    entry.extension = name.extension();
    return entry;
}

std::string errorText(const std::exception& error)
{
    // An exception may carry an empty text; the status line then still says something.
    const char* what = error.what();
    return std::string("error: ") + (what && *what ? what : "unknown error");
}

bool enterPressed()
{
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// A small button is its text plus the horizontal padding on both sides; drawTopRow() uses this to
// keep room beside the path field.
float smallButtonWidth(const char* label)
{
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

} // namespace

// The default directory is set before setDirectory() runs, which falls back on it. An unreadable
// start directory does not throw here: it leaves a status text and a listing with ".." alone.
FileBrowser::FileBrowser(unsigned options_, const fs::path& startDirectory) : options(options_)
{
    std::error_code ec;
    const fs::path start = fs::absolute(startDirectory, ec);
    defaultDirectory = ec ? startDirectory : normalized(start);
    setTitle("file browser");
    setDirectory(defaultDirectory);
}

// ImGui identifies a popup by its whole label but shows just the part before "##". The object's
// address keeps two browsers with the same title apart. A new title also means a new identity, so
// a popup open under the old label is not carried over.
void FileBrowser::setTitle(const std::string& text)
{
    title = text;
    const std::string id = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    popupLabel = title + "##filebrowser_" + id;
    newDirPopupLabel = "new dir##new_dir_" + id;
}

// Lower-cases the filters, drops duplicates and puts a combined entry in front: ".PNG", ".jpg",
// ".png" become ".png,.jpg", ".png", ".jpg".
void FileBrowser::setTypeFilters(const std::vector<std::string>& filters)
{
    typeFilters.clear();
    for (const std::string& filter : filters) {
        std::string lower = lowerAscii(filter);
        if (std::find(typeFilters.begin(), typeFilters.end(), lower) == typeFilters.end())
            typeFilters.push_back(std::move(lower));
    }
    hasCombinedFilter = false;
    // A combined entry makes sense from two filters up, and not beside ".*", which accepts
    // everything already. hasCombinedFilter tells passesTypeFilter() that index 0 is this list and
    // not an extension.
    if (typeFilters.size() >= 2 && std::find(typeFilters.begin(), typeFilters.end(), ".*") == typeFilters.end()) {
        std::string combined;
        for (const std::string& filter : typeFilters)
            combined += (combined.empty() ? "" : ",") + filter;
        typeFilters.insert(typeFilters.begin(), combined);
        hasCombinedFilter = true;
    }
    typeFilterIndex = 0;
}

// Leaves the popup to display(), because ImGui needs it opened inside a frame and under the same
// ID scope in which it is drawn.
void FileBrowser::open()
{
    // Cleared first so that a failing listing stays visible.
    statusText.clear();
    refresh();
    clearSelection();
    openRequested = true;
}

// With several names selected this is the first in the set's order. With none it is the directory
// itself, which is what confirming without a selection means in directory mode.
fs::path FileBrowser::selectedPath() const
{
    return selectedNames.empty() ? currentDirectory : currentDirectory / *selectedNames.begin();
}

void FileBrowser::clearSelection()
{
    selectedNames.clear();
    if (has(TypedFileName))
        typedFileName.clear();
    confirmed = false;
}

// Tries the target, then the directory shown before, then the default, and returns true just for
// the target. The previous path is copied because enterDirectory() overwrites currentDirectory
// before it knows whether the listing works. The fallbacks do not touch statusText, so the user
// sees why the target failed.
bool FileBrowser::setDirectory(const fs::path& target)
{
    const fs::path previous = currentDirectory;
    try {
        enterDirectory(target);
        return true;
    } catch (const std::exception& error) {
        statusText = errorText(error);
    }
    // The default is left out here because it is tried next anyway.
    if (!previous.empty() && previous != defaultDirectory) {
        try {
            enterDirectory(previous);
            return false;
        } catch (const std::exception&) {
            // the previous directory went away meanwhile; the default is the last resort
        }
    }
    try {
        enterDirectory(defaultDirectory);
    } catch (const std::exception&) {
        // nothing readable: the listing holds only "..", the first error stays shown
    }
    return false;
}

// A failure leaves the selection alone and the listing reduced to "..", with the reason in
// statusText.
bool FileBrowser::refresh()
{
    try {
        listDirectory();
        return true;
    } catch (const std::exception& error) {
        statusText = errorText(error);
        return false;
    }
}

void FileBrowser::enterDirectory(const fs::path& target)
{
    std::error_code ec;
    const fs::path absolutePath = fs::absolute(target, ec);
    if (ec)
        throw fs::filesystem_error("absolute", target, ec);
    // Already changed when listDirectory() throws; setDirectory() relies on its own copy to go
    // back. The selection is cleared after a successful listing, since its names belong to the old
    // directory.
    currentDirectory = normalized(absolutePath);
    listDirectory();
    selectedNames.clear();
    highlightedDirectory.clear();
    if (has(TypedFileName))
        typedFileName.clear();
}

void FileBrowser::listDirectory()
{
    // Until the listing succeeds only ".." is offered, so the user can always move on.
    entries.assign(1, makeEntry("..", true));
    // The anchor is a position in entries and means nothing once they are replaced.
    rangeAnchor = noAnchor;

    // Collected apart from entries, so an exception halfway leaves the short list above and not
    // part of a directory.
    std::vector<FileEntry> found;
    found.push_back(entries.front());
    std::error_code ec;
    fs::directory_iterator it(currentDirectory, ec);
    if (ec)
        throw fs::filesystem_error("directory_iterator::directory_iterator", currentDirectory, ec);
    const fs::directory_iterator end;
    while (it != end) {
        const fs::directory_entry& item = *it;
        const fs::file_status status = item.status(ec);
        // A dangling link is "not found", which is not an error: it is simply not listed.
        const bool unreadable = ec && status.type() == fs::file_type::none;
        // One unreadable entry fails the whole listing unless the option asks to pass over it.
        if (unreadable && !has(SkipUnreadableEntries))
            throw fs::filesystem_error("directory_entry::status", item.path(), ec);
        const fs::path name = item.path().filename();
        if (!unreadable && !name.empty()) {
            // The status follows links, so a link to a folder is listed as a folder. Sockets,
            // devices and the like are neither and are left out.
            if (fs::is_regular_file(status))
                found.push_back(makeEntry(name, false));
            else if (fs::is_directory(status))
                found.push_back(makeEntry(name, true));
        }
        // An iterator that fails becomes the end iterator, so without this test the loop would
        // stop quietly with half a listing.
        it.increment(ec);
        if (ec)
            throw fs::filesystem_error("directory_iterator::operator++", currentDirectory, ec);
    }

    // Folders come before files, and within each group names compare by their characters, so
    // "Zeta" sorts before "alpha".
    std::sort(found.begin(), found.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return a.name < b.name;
    });
    entries = std::move(found);

    // The first entry that can be selected becomes the anchor, so a shift-click made before a
    // plain click has a start. With no such entry the anchor stays unset, and applyClick() checks
    // it against the list size.
    for (unsigned i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.name != ".." && wantedKind(entry) && (entry.isDirectory || passesTypeFilter(entry))) {
            rangeAnchor = i;
            break;
        }
    }
}

// Directory mode selects folders, the other mode files; the two are not mixed.
bool FileBrowser::wantedKind(const FileEntry& entry) const
{
    return entry.isDirectory == has(DirectoryMode);
}

bool FileBrowser::passesTypeFilter(const FileEntry& entry) const
{
    if (typeFilters.empty() || typeFilterIndex >= typeFilters.size())
        return true;
    // extension() gives the last part alone, so "a.tar.gz" is compared as ".gz". Lower-casing
    // matches what setTypeFilters() did to the filters.
    const std::string extension = lowerAscii(toUtf8(entry.extension));
    // Index 0 holds the joined text, which no extension equals, so the single filters after it are
    // searched instead.
    if (hasCombinedFilter && typeFilterIndex == 0)
        return std::find(typeFilters.begin() + 1, typeFilters.end(), extension) != typeFilters.end();
    const std::string& filter = typeFilters[typeFilterIndex];
    return filter == ".*" || filter == extension;
}

// Type filters do not apply to folders, or the user could not walk through them. Names starting
// with "$", such as Windows' "$RECYCLE.BIN", are not shown.
bool FileBrowser::isShown(const FileEntry& entry) const
{
    if (!entry.isDirectory && ((has(DirectoryMode) && has(HideFiles)) || !passesTypeFilter(entry)))
        return false;
    const auto& name = entry.name.native();
    return name.empty() || name.front() != '$';
}

// Keeps the selected names that are still listed. A typed name is kept without being listed, since
// it may belong to a file yet to be created.
void FileBrowser::refreshKeepingSelection()
{
    refresh();
    std::set<fs::path> kept;
    for (const FileEntry& entry : entries)
        if (selectedNames.count(entry.name))
            kept.insert(entry.name);
    if (has(TypedFileName) && !typedFileName.empty())
        kept.insert(fromUtf8(typedFileName));
    selectedNames = std::move(kept);
}

// Shift selects a range, Ctrl adds or removes one entry, and a plain click selects that entry
// alone. The caller passes false for both keys where multiple selection is off. Outside directory
// mode a clicked folder is just highlighted, and clicking a file takes the highlight away.
void FileBrowser::applyClick(unsigned index, bool ctrl, bool shift)
{
    const FileEntry& entry = entries[index];
    const bool selectable = entry.name != ".." && wantedKind(entry);
    if (!has(DirectoryMode))
        highlightedDirectory = entry.isDirectory ? entry.name : fs::path();
    const bool selected = selectedNames.count(entry.name) != 0;

    // The range runs either way: with the anchor at 5, a click on 2 selects 2 to 5, passing over
    // entries of the wrong kind or type. The anchor stays put, so another shift-click stretches or
    // shrinks the same range.
    if (shift && selectable && rangeAnchor < entries.size()) {
        selectedNames.clear();
        const unsigned first = std::min(rangeAnchor, index);
        const unsigned last = std::max(rangeAnchor, index);
        for (unsigned i = first; i <= last; ++i) {
            const FileEntry& e = entries[i];
            if (e.name != ".." && wantedKind(e) && (e.isDirectory || passesTypeFilter(e)))
                selectedNames.insert(e.name);
        }
    } else if (selected) {
        // On an entry already selected, Ctrl removes it, while a plain click narrows the selection
        // to it and makes it the new anchor.
        if (ctrl) {
            selectedNames.erase(entry.name);
        } else {
            selectedNames = {entry.name};
            rangeAnchor = index;
        }
        if (has(TypedFileName))
            typedFileName.clear();
    } else if (selectable) {
        if (!ctrl)
            selectedNames.clear();
        selectedNames.insert(entry.name);
        if (has(TypedFileName))
            typedFileName = toUtf8(entry.name);
        rangeAnchor = index;
    } else if (!ctrl) {
        selectedNames.clear();
    }
}

// Adds to the selection; names already in it, a typed one included, stay.
void FileBrowser::selectAll()
{
    // ".." need not be first (names such as "$x" or "#x" sort before it), so test every entry.
    for (const FileEntry& entry : entries)
        if (entry.name != ".." && wantedKind(entry) && (entry.isDirectory || passesTypeFilter(entry)))
            selectedNames.insert(entry.name);
}

// A typed path is handed back through pendingDirectory, whereas the path buttons change directory
// at once, which is possible because the rows are drawn later. pathEntered tells display() that
// Enter was used up here and must not confirm the dialog as well.
void FileBrowser::drawTopRow(bool& pathEntered, fs::path& pendingDirectory, bool& hasPending)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    if (editingPath) {
        // A negative item width leaves that much room at the right edge, here for the buttons that
        // follow on the same line.
        float buttons = smallButtonWidth("*") + style.ItemSpacing.x;
        if (has(NewFolderButton))
            buttons += smallButtonWidth("+") + style.ItemSpacing.x;
        ImGui::SetNextItemWidth(-buttons);
        if (focusPathField)
            ImGui::SetKeyboardFocusHere();
        pathEntered = ImGui::InputText("##directory", &pathText,
                                       ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        // Leaving the field ends the editing. On the frame that asks for the focus it may not be
        // active yet, and focusPathField keeps it open until then.
        if (!ImGui::IsItemActive() && !focusPathField)
            editingPath = false;
        focusPathField = false;
        if (pathEntered) {
            const fs::path typed = fromUtf8(pathText);
            std::error_code ec;
            // A path to a file leads to its folder: "/data/a.png" opens "/data". When neither is a
            // directory the dialog stays where it is and says so.
            if (fs::is_directory(typed, ec)) {
                pendingDirectory = typed;
                hasPending = true;
            } else if (fs::is_directory(typed.parent_path(), ec)) {
                pendingDirectory = typed.parent_path();
                hasPending = true;
            } else {
                statusText = "[" + pathText + "] is not a valid directory";
            }
        }
    } else {
        // One button per element; a root name (drive) stands for its root, so the separator
        // element after it gets no button of its own. Without a root name the first button
        // is the root "/" itself.
        const std::vector<fs::path> elements(currentDirectory.begin(), currentDirectory.end());
        const bool hasRootName = currentDirectory.has_root_name();
        fs::path accumulated;
        bool first = true;
        for (std::size_t k = 0; k < elements.size(); ++k) {
            // "/data/scans" has the elements "/", "data" and "scans", so the buttons lead to "/",
            // "/data" and "/data/scans". The elements are copies, and the loop can go on after a
            // button has changed the directory.
            accumulated /= elements[k];
            if (hasRootName && k == 1 && elements[k] == currentDirectory.root_directory())
                continue;
            if (!first)
                ImGui::SameLine();
            first = false;
            // The index serves as ID, since folders of the same name, as in "/a/a", would
            // otherwise share one button ID.
            ImGui::PushID(static_cast<int>(k));
            if (ImGui::SmallButton(toUtf8(elements[k]).c_str())) {
                fs::path target = accumulated;
                // On Windows "C:" alone means the current directory of that drive, so the root
                // separator is added.
                if (hasRootName && k == 0)
                    target = currentDirectory.root_name() / currentDirectory.root_directory();
                setDirectory(target);
            }
            ImGui::PopID();
        }
        if (has(PathTextEdit)) {
            ImGui::SameLine();
            if (ImGui::SmallButton("#")) {
                pathText = toUtf8(currentDirectory);
                editingPath = true;
                focusPathField = true;
            }
        }
    }

    ImGui::SameLine();
    if (ImGui::SmallButton("*"))
        refreshKeepingSelection();
    if (has(NewFolderButton)) {
        ImGui::SameLine();
        if (ImGui::SmallButton("+")) {
            newDirName.clear();
            ImGui::OpenPopup(newDirPopupLabel.c_str());
        }
    }
}

void FileBrowser::drawNewDirPopup(bool& nameFieldActive)
{
    if (!ImGui::BeginPopup(newDirPopupLabel.c_str()))
        return;
    ImGui::InputText("name", &newDirName);
    nameFieldActive = ImGui::IsItemActive();
    if (ImGui::Button("ok") && !newDirName.empty()) {
        std::error_code ec;
        // create_directory() returns false without an error code when the folder exists already;
        // the message then carries no reason. On success the listing is read again, but the new
        // folder is not entered.
        if (fs::create_directory(currentDirectory / fromUtf8(newDirName), ec))
            refresh();
        else
            statusText = "failed to create " + newDirName + (ec ? ": " + ec.message() : std::string());
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Has to be called on each frame, open or not. The pushed ID is part of the popups' identity, so
// opening and drawing them both happen between PushID() and PopID().
void FileBrowser::display()
{
    ImGui::PushID(this);

    const bool opening = openRequested;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A minimised window has no room at all; the dialog then keeps its size for when it comes back.
    const bool hasRoom = display.x > 0.0f && display.y > 0.0f;
    if (opening) {
        ImGui::OpenPopup(popupLabel.c_str());
        ImVec2 size(static_cast<float>(width), static_cast<float>(height));
        // A dialog of 800x600 in a window of 640x480 opens at 640x480.
        if (hasRoom)
            size = ImVec2(std::min(size.x, display.x), std::min(size.y, display.y));
        ImGui::SetNextWindowSize(size);
    }
    // The label holds this object's address: saved, the GUI's layout file would gain one
    // section per run.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings;
    const bool showing = has(Modeless)
                             ? ImGui::BeginPopup(popupLabel.c_str(), flags)
                             : ImGui::BeginPopupModal(popupLabel.c_str(), nullptr,
                                                      flags | (has(HideTitleBar) ? ImGuiWindowFlags_NoTitleBar : 0));

    if (showing) {
        const ImGuiIO& io = ImGui::GetIO();
        const ImGuiStyle& style = ImGui::GetStyle();
        // Past the window's edges its rows, " ok " and "cancel" could be neither seen nor
        // clicked: in a window smaller than the dialog, or one made smaller while it is open.
        // Not on the frame it appears: the library centres it then, from the size set above.
        if (hasRoom && !ImGui::IsWindowAppearing()) {
            // Shrinks first, then moves: in a window 800 wide, a dialog 500 wide at x = 400 goes
            // to 300. The shrunken size is never larger than the window, so the upper bounds given
            // to clamp() do not fall below 0.
            const ImVec2 size = ImGui::GetWindowSize(), position = ImGui::GetWindowPos();
            const ImVec2 fitted(std::min(size.x, display.x), std::min(size.y, display.y));
            const ImVec2 placed(std::clamp(position.x, 0.0f, display.x - fitted.x),
                                std::clamp(position.y, 0.0f, display.y - fitted.y));
            if (fitted.x != size.x || fitted.y != size.y)
                ImGui::SetWindowSize(fitted);
            if (placed.x != position.x || placed.y != position.y)
                ImGui::SetWindowPos(placed);
        }
        // The clicked line is the active item while the button is held; without
        // AllowWhenBlockedByActiveItem the dialog would never count as hovered during a click.
        const bool hovered =
            ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        const bool multi = has(MultiSelect) && hovered;

        // Entering a directory replaces entries, which the row loop is still walking, so a
        // double-click just notes the target here and setDirectory() runs after the loop.
        fs::path pendingDirectory;
        bool hasPending = false;
        bool pathEntered = false;
        drawTopRow(pathEntered, pendingDirectory, hasPending);
        bool nameFieldActive = false;
        drawNewDirPopup(nameFieldActive);

        // Height of one row of buttons below the list, doubled when the typed name adds a second
        // row. The negative child height leaves this much free.
        float reserve = ImGui::GetFontSize() + style.FramePadding.y * 2.0f + style.ItemSpacing.y;
        if (has(TypedFileName))
            reserve *= 2.0f;
        ImGui::BeginChild("ch", ImVec2(0.0f, -reserve), true,
                          has(Modeless) ? ImGuiWindowFlags_AlwaysHorizontalScrollbar : 0);
        for (unsigned i = 0; i < entries.size(); ++i) {
            const FileEntry& entry = entries[i];
            if (!isShown(entry))
                continue;
            const bool selected =
                selectedNames.count(entry.name) != 0 ||
                (entry.isDirectory && !highlightedDirectory.empty() && entry.name == highlightedDirectory);
            // A selectable in a popup closes it when clicked, unless the flag says otherwise.
            if (ImGui::Selectable(entry.label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups))
                applyClick(i, multi && io.KeyCtrl, multi && io.KeyShift);
            // A duration of 0 means the key or button went down on this very frame, so holding it
            // does not enter one folder after another.
            const bool activated = ImGui::IsItemHovered() && (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ||
                                                              io.NavInputsDownDuration[ImGuiNavInput_Activate] == 0.0f);
            if (activated) {
                if (entry.isDirectory) {
                    pendingDirectory =
                        entry.name == ".." ? currentDirectory.parent_path() : currentDirectory / entry.name;
                    hasPending = true;
                } else if (!has(DirectoryMode)) {
                    selectedNames = {entry.name};
                    confirmed = true;
                    ImGui::CloseCurrentPopup();
                }
            }
        }
        ImGui::EndChild();
        if (hasPending)
            setDirectory(pendingDirectory);

        bool typedFieldActive = false;
        if (has(TypedFileName)) {
            ImGui::SetNextItemWidth(-FLT_MIN);
            // A typed name replaces the whole selection, whether or not such a file is listed.
            if (ImGui::InputText("##typed_file_name", &typedFileName) && !typedFileName.empty())
                selectedNames = {fromUtf8(typedFileName)};
            typedFieldActive = ImGui::IsItemActive();
        }

        // While a text field is active, Ctrl+A belongs to the text in it.
        if (has(MultiSelect) && io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_A)) &&
            !typedFieldActive && !nameFieldActive && !editingPath)
            selectAll();

        bool ok = ImGui::Button(" ok ");
        const bool enter = !pathEntered && enterPressed();
        // A clicked folder is entered by " ok " or Enter, as a double-click enters it.
        const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
        const bool enterInList = enter && focused && !editingPath && !typedFieldActive && !nameFieldActive;
        // Applies just while nothing is selected, as a selected file takes precedence over a
        // highlighted folder. Clearing ok keeps one click from entering the folder and confirming
        // the dialog too.
        if (!highlightedDirectory.empty() && selectedNames.empty() && (ok || enterInList)) {
            setDirectory(highlightedDirectory == ".." ? currentDirectory.parent_path()
                                                      : currentDirectory / highlightedDirectory);
            ok = false;
        }
        if (has(EnterConfirms) && hovered && enter)
            ok = true;
        // Files need a selection, whereas in directory mode an empty one stands for the directory
        // shown.
        if (ok && (has(DirectoryMode) || !selectedNames.empty())) {
            confirmed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        bool cancel = ImGui::Button("cancel");
        if (has(EscapeCancels) && hovered && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
            cancel = true;
        // Cancelling closes the popup without setting confirmed, which is how the caller can tell
        // it from a choice.
        if (cancel)
            ImGui::CloseCurrentPopup();

        if (!statusText.empty() && !has(HideStatusLine)) {
            ImGui::SameLine();
            ImGui::TextUnformatted(statusText.c_str());
        }
        // A new filter takes effect when the rows are next drawn, through isShown(); the directory
        // is not read again.
        if (!typeFilters.empty()) {
            ImGui::SameLine();
            ImGui::SetNextItemWidth(ImGui::GetFontSize() * 8.0f);
            const char* preview = typeFilterIndex < typeFilters.size() ? typeFilters[typeFilterIndex].c_str() : "";
            if (ImGui::BeginCombo("##type_filters", preview)) {
                for (unsigned i = 0; i < typeFilters.size(); ++i)
                    if (ImGui::Selectable(typeFilters[i].c_str(), i == typeFilterIndex))
                        typeFilterIndex = i;
                ImGui::EndCombo();
            }
        }
        ImGui::EndPopup();
    }

    // The request lasts for one frame; kept, it would open the popup again right after the user
    // closed it.
    openRequested = false;
    ImGui::PopID();
}
