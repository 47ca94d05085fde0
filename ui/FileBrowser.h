#pragma once

#include "ui/FileEntry.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// A file dialog drawn with Dear ImGui: one directory at a time, filtered by extension.
// The owner calls display() every frame inside its GUI frame, open() to show it, and reads
// isConfirmed() / selectedPath() once the user has chosen. File-system failures never escape:
// they end up in the status line.
class FileBrowser {
public:
    enum Option : unsigned {
        DirectoryMode = 1u << 0,
        TypedFileName = 1u << 1,
        Modeless = 1u << 2,
        HideTitleBar = 1u << 3,
        HideStatusLine = 1u << 4,
        EscapeCancels = 1u << 5,
        NewFolderButton = 1u << 6,
        MultiSelect = 1u << 7,
        HideFiles = 1u << 8,
        EnterConfirms = 1u << 9,
        SkipUnreadableEntries = 1u << 10,
        PathTextEdit = 1u << 11,
    };

    static constexpr unsigned noAnchor = 9999999;

    // The popup takes this size on the frame it opens.
    int width = 700;
    int height = 450;
    unsigned options = 0;
    std::filesystem::path defaultDirectory;
    std::string title;
    std::string popupLabel;
    bool openRequested = false;
    bool confirmed = false;
    std::string statusText;
    std::vector<std::string> typeFilters;
    unsigned typeFilterIndex = 0;
    bool hasCombinedFilter = false;
    std::filesystem::path currentDirectory;
    std::vector<FileEntry> entries;
    unsigned rangeAnchor = noAnchor;
    std::set<std::filesystem::path> selectedNames;
    // In file mode, the folder last clicked: " ok " or Enter enters it.
    std::filesystem::path highlightedDirectory;
    std::string newDirPopupLabel;
    std::string newDirName;
    std::string typedFileName;
    std::string pathText;
    bool editingPath = false;
    bool focusPathField = false;
    // Drive letters exist only on systems that have them; elsewhere this stays 0 and the
    // first path button is the root.
    std::uint32_t drives = 0;

    explicit FileBrowser(unsigned options = 0, const std::filesystem::path& startDirectory = ".");

    void setTitle(const std::string& text);
    void setTypeFilters(const std::vector<std::string>& filters);
    void open();
    void display();
    bool isConfirmed() const { return confirmed; }
    std::filesystem::path selectedPath() const;
    void clearSelection();
    // Lists `target`; on failure reports "error: ..." and falls back to the previous or the
    // default directory, returning false.
    bool setDirectory(const std::filesystem::path& target);
    // Relists the current directory; a failure is reported in the status line, the listing
    // then holds only "..". Returns whether it succeeded.
    bool refresh();

private:
    bool has(Option option) const { return (options & option) != 0; }
    bool wantedKind(const FileEntry& entry) const;
    bool passesTypeFilter(const FileEntry& entry) const;
    bool isShown(const FileEntry& entry) const;
    void listDirectory();                                     // throws std::filesystem::filesystem_error
    void enterDirectory(const std::filesystem::path& target); // throws
    void refreshKeepingSelection();
    void applyClick(unsigned index, bool ctrl, bool shift);
    void selectAll();
    void drawTopRow(bool& pathEntered, std::filesystem::path& pendingDirectory, bool& hasPending);
    void drawNewDirPopup(bool& nameFieldActive);
    void rebuildLabels();
};
