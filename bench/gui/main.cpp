// The GUI's frame time while a dataset is paused, per technique, with the 3D view drawn every
// frame ("before") and with its last image shown again while nothing changes ("after").
//   gui-bench --dataset CAMERACONFIG [--frames N] [--size WxH]
// Prints JSON; run from the staged folder (it reads ./shader and ./data).
#include "app/MainLoop.h"
#include "render/Renderer.h"
#include "source/FileStreamer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

double frameMs(MainLoop& loop, int frames)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        loop.frame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dataset;
    int frames = 20, width = 1600, height = 900;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dataset" && i + 1 < argc)
            dataset = argv[++i];
        else if (a == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else {
            std::cerr << "usage: gui-bench --dataset CAMERACONFIG [--frames N] [--size WxH]" << std::endl;
            return a == "--help" ? 0 : 2;
        }
    }
    if (dataset.empty()) {
        std::cerr << "gui-bench: --dataset CAMERACONFIG is needed" << std::endl;
        return 2;
    }
    MainLoop loop;
    MainLoopOptions options{true, width, height, 0};
    if (loop.startUp(options) != 0)
        return 1;
    loop.openDataset(1, dataset);
    auto* file = dynamic_cast<FileStreamer*>(loop.currentSource.get());
    if (!file) {
        std::cerr << "gui-bench: " << loop.loadError << std::endl;
        return 1;
    }
    loop.techniqueSelection = 0;
    for (int i = 0; i < 500 && loop.publishedSnapshot().empty(); ++i) {
        loop.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    file->playing = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    nlohmann::json result;
    result["size"] = std::to_string(width) + "x" + std::to_string(height);
    result["frames"] = frames;
    result["threads"] = std::thread::hardware_concurrency();
    for (int t = 0; t < int(techniqueNames.size()); ++t) {
        loop.techniqueSelection = t;
        nlohmann::json entry;
        for (const bool reuse : {false, true}) {
            loop.reuseSceneImage = reuse;
            frameMs(loop, 3); // the renderer's buffers made, the image kept
            const int64_t draws = loop.sceneDraws;
            entry[reuse ? "after_ms" : "before_ms"] = frameMs(loop, frames);
            entry[reuse ? "after_scene_draws" : "before_scene_draws"] = loop.sceneDraws - draws;
        }
        result["paused_gui_frame"][techniqueNames[size_t(t)]] = entry;
    }
    std::cout << result.dump(2) << std::endl;
    loop.shutDown();
    return 0;
}
