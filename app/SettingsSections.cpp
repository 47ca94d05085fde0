/*
 * Holds the open state of the settings window's headers and carries it to and from the GUI layout
 * file. Drawing goes through show(), which imposes the stored state on the widget and takes back
 * what a click made of it. The handler registered by keepInGuiLayout() leads the library's reads
 * to readLine() and its writes to layoutText(). Both directions work on the same list, so a label
 * missing from it is neither restored nor saved.
 */
#include "app/SettingsSections.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace {

constexpr const char* layoutType = "Veltrix";
constexpr const char* layoutEntry = "Settings sections";

void* openEntry(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name)
{
    // A null entry makes the library skip the lines under that heading.
    return std::string(name) == layoutEntry ? handler->UserData : nullptr;
}

void readEntryLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line)
{
    static_cast<SettingsSections*>(entry)->readLine(line);
}

void writeEntries(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out)
{
    const std::string text = static_cast<const SettingsSections*>(handler->UserData)->layoutText();
    out->append(text.c_str(), text.c_str() + text.size());
}

} // namespace

SettingsSections::SettingsSections()
    : sections{
          // Playback and the technique's settings are used all the time.
          {"Source Mode", true, true},
          {"Rendering Techique", true, true},
          {"Performance", true, true},
          // Seven cameras' rows, the export's settings and the serial numbers are looked at
          // now and then.
          {"Cameras", false, false},
          {"Credits", true, true},
          {"Export", false, false},
          {"Serial numbers and colour modes", false, false},
      }
{
}

SettingsSections::Section* SettingsSections::find(const std::string& label)
{
    const auto it = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.label == label; });
    return it == sections.end() ? nullptr : &*it;
}

bool SettingsSections::isOpen(const std::string& label) const
{
    for (const Section& s : sections)
        if (s.label == label)
            return s.open;
    // An unknown label counts as closed.
    return false;
}

void SettingsSections::setOpen(const std::string& label, bool open)
{
    // Does not mark the layout as changed, so reading the file does not itself schedule a write.
    if (Section* s = find(label))
        s->open = open;
}

void SettingsSections::openAll()
{
    for (Section& s : sections)
        s.open = true;
}

bool SettingsSections::show(const char* label, bool framed)
{
    Section* s = find(label);
    // A label outside the list still works, but the library alone holds its state and it is not
    // written by layoutText().
    if (!s)
        return framed
                   ? ImGui::CollapsingHeader(label)
                   : ImGui::TreeNodeEx(label, ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_NoAutoOpenOnLog);
    // Imposed every frame: this object, not the library's window state, holds it.
    ImGui::SetNextItemOpen(s->open, ImGuiCond_Always);
    const bool open =
        framed ? ImGui::CollapsingHeader(label)
               : ImGui::TreeNodeEx(label, ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_NoAutoOpenOnLog);
    // A click flips the widget within this same call, so a difference here means the user toggled
    // it. Only then is a save of the layout requested.
    if (open != s->open) {
        s->open = open;
        ImGui::MarkIniSettingsDirty();
    }
    return open;
}

bool SettingsSections::header(const char* label)
{
    return show(label, true);
}

bool SettingsSections::group(const char* label)
{
    return show(label, false);
}

void SettingsSections::keepInGuiLayout()
{
    ImGuiContext& g = *GImGui;
    ImGuiSettingsHandler handler;
    handler.TypeName = layoutType;
    // The library finds the handler by this hash when it meets the type name in the file, so both
    // must come from the same string.
    handler.TypeHash = ImHashStr(layoutType);
    handler.ReadOpenFn = openEntry;
    handler.ReadLineFn = readEntryLine;
    handler.WriteAllFn = writeEntries;
    handler.UserData = this;
    g.SettingsHandlers.push_back(handler);
}

void SettingsSections::readLine(const std::string& line)
{
    // Split at the last equals sign, so a label may contain one itself. "Performance=0" gives the
    // label "Performance" and the value "0", which closes it; "Performance=2" changes nothing.
    const size_t equals = line.rfind('=');
    if (equals == std::string::npos)
        return;
    const std::string value = line.substr(equals + 1);
    if (value != "0" && value != "1")
        return;
    setOpen(line.substr(0, equals), value == "1");
}

std::string SettingsSections::layoutText() const
{
    std::string text = std::string("[") + layoutType + "][" + layoutEntry + "]\n";
    for (const Section& s : sections)
        text += s.label + "=" + (s.open ? "1" : "0") + "\n";
    // The blank line sets this section apart from the next one in the file.
    return text + "\n";
}
