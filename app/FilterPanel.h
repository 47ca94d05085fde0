#pragma once

class MainLoop;

// The "PC Filters" panel at the right edge: adds filters from the registry, reorders and
// removes them while frames keep flowing.
class FilterPanel {
public:
    // Builds the panel and narrows the 3D view by its width.
    void build(MainLoop& loop, int& viewWidth, int framebufferHeight);
};
