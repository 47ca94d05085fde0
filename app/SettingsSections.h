#pragma once

#include <string>
#include <vector>

// Which headers and groups of the settings window are open. The cameras' rows, the export
// and the serial numbers start closed, so that the playback controls and the technique's
// settings stay in view on a 900-pixel-high screen with Veltrix and seven cameras; whatever
// the user opens or closes is kept in the GUI layout file ("imgui.ini") under
// [Veltrix][Settings sections], one "label=0" or "label=1" line each.
class SettingsSections {
public:
    struct Section {
        std::string label;
        bool openByDefault;
        bool open;
    };

    SettingsSections();

    // A collapsing header; true while it is open.
    bool header(const char* label);
    // A tree node inside a header that keeps the IDs and the indent of what it holds, so
    // nothing needs closing; true while it is open.
    bool group(const char* label);

    bool isOpen(const std::string& label) const;
    void setOpen(const std::string& label, bool open);
    void openAll();
    const std::vector<Section>& all() const { return sections; }

    // Registers the layout file's reader and writer with the current GUI context: before the
    // file is read, once per context. This object must outlive the context.
    void keepInGuiLayout();
    // One line of the layout file's section: an unknown label or a value other than 0 or 1
    // is passed over.
    void readLine(const std::string& line);
    std::string layoutText() const;

private:
    Section* find(const std::string& label);
    bool show(const char* label, bool framed);

    std::vector<Section> sections;
};
