// veltrix-render: one frame of a dataset through the viewer's own source and renderer
// classes into a PNG, with optional timings and a score against ground truth.
#include "HeadlessView.h"
#include "ImageMetrics.h"
#include "ReferenceSet.h"
#include "RenderOptions.h"
#include "VideoEncoder.h"

#include "app/OrbitCamera.h"
#include "app/SceneOverlays.h"
#include "gl/GL.h"
#include "gl/GLObject.h"
#include "render/Renderer.h"
#include "render/SimpleMeshRenderer.h"
#include "render/SplatRenderer.h"
#include "render/Veltrix.h"
#include "source/AzureKinectMKVStreamer.h"
#include "source/ProgressLine.h"
#include "source/InterruptRequest.h"
#include "source/ReplacingFile.h"
#include "source/PngWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each cast picks out the settings one kind of renderer has. An option the user left out is an
// empty optional and keeps the renderer's own default; highRes is a plain flag and is assigned in
// any case.
void applySettings(Renderer& renderer, const RenderOptions& o)
{
    if (auto* splats = dynamic_cast<SplatRenderer*>(&renderer)) {
        if (o.pointSize)
            splats->pointSize = *o.pointSize;
        if (o.discardBlack)
            splats->discardBlackPixels = *o.discardBlack;
    }
    if (auto* mesh = dynamic_cast<SimpleMeshRenderer*>(&renderer)) {
        if (o.maxEdgeLength)
            mesh->maxEdgeLength = *o.maxEdgeLength;
        if (o.discardBlack)
            mesh->discardBlackPixels = *o.discardBlack;
    }
    if (auto* veltrix = dynamic_cast<Veltrix*>(&renderer)) {
        veltrix->useHighResolutionEncoding = o.highRes;
        if (o.gaussH)
            veltrix->gaussH = *o.gaussH;
        if (o.kernelRadius)
            veltrix->kernelRadius = *o.kernelRadius;
        if (o.kernelSpread)
            veltrix->kernelSpread = *o.kernelSpread;
        if (o.reimplFilters)
            veltrix->useReimplementedFilters = *o.reimplFilters;
        if (o.reimplClipping)
            veltrix->useReimplementedClipping = *o.reimplClipping;
        if (o.balanceColours)
            veltrix->balanceCameraColours = *o.balanceColours;
        // The two corners are tested separately, so giving just one of them leaves the other at
        // the renderer's value.
        for (int k = 0; k < 3; ++k) {
            if (o.clipMin)
                veltrix->clipMin[k] = (*o.clipMin)[size_t(k)];
            if (o.clipMax)
                veltrix->clipMax[k] = (*o.clipMax)[size_t(k)];
        }
    }
}

// Window depth to view-space distance (metres), 0 where nothing was drawn.
std::vector<float> viewDepth(const std::vector<float>& window, const Mat4& projection)
{
    // Inverts ndc = a + b / z, the depth this projection yields for a point z metres away. With a
    // = 2 and b = -3, a window depth of 0.75 gives ndc 0.5 and -3 / (0.5 - 2) = 2 metres. A window
    // depth of 1 is the cleared background and becomes 0.
    const float a = projection(2, 2), b = projection(3, 2);
    std::vector<float> out(window.size());
    for (size_t i = 0; i < window.size(); ++i) {
        const float ndc = window[i] * 2.0f - 1.0f;
        out[i] = window[i] < 1.0f ? b / (ndc - a) : 0.0f;
    }
    return out;
}

// Returns the exit status so that callers can write "return fail(...)". Status 2 marks arguments
// that cannot be met, 1 the other failures; the text goes to stderr to keep stdout for the report.
int fail(const std::string& message, int status = 1)
{
    std::cerr << "veltrix-render: " << message << std::endl;
    return status;
}

// The scores of one rendered image against the reference of its view and time, or null
// with `error` set when there is none.
nlohmann::json scoreAgainst(const ReferenceSet& references, const RenderOptions& o, const OrbitCamera& camera,
                            const Mat4& projection, const Mat4& viewMatrix, double deviceTime,
                            const std::vector<uint8_t>& rgb, const std::vector<float>& depth, std::string& error)
{
    const ReferenceSet::Entry* entry = references.find(camera, o.width, o.height, deviceTime, error);
    if (!entry)
        return nullptr;
    ReferenceSet::Images truth;
    if (!references.read(*entry, truth, error))
        return nullptr;
    // The box is applied to the truth's label and depth before compute() reads them, so these two
    // steps cannot be swapped. With regionAll there is no box, and the count of object pixels
    // outside it is 0.
    const int outside = o.regionAll ? 0
                                    : ImageMetrics::restrictToBox(o.width, o.height, projection, viewMatrix,
                                                                  truth.depth, truth.label, o.regionMin, o.regionMax);
    const ImageMetrics m = ImageMetrics::compute(o.width, o.height, rgb, depth, truth.rgb, truth.label, truth.depth);
    // renderRange() looks up psnr, ssim, coverage, holes, ghosts and meanDepthErrorMm by these
    // keys with at(), which throws for a missing one. Renaming a key here means renaming it there.
    nlohmann::json scores = {{"reference", entry->colorPath},
                             {"psnr", m.psnr},
                             {"ssim", m.ssim},
                             {"coverage", m.coverage},
                             {"holes", m.holes},
                             {"ghosts", m.ghosts},
                             {"meanDepthErrorMm", m.meanDepthErrorMm},
                             {"objectPixels", m.objectPixels},
                             {"ringDrawn", m.ringDrawn},
                             {"ringPixels", m.ringPixels},
                             {"outlineOffsetPx", m.outlineOffsetPx},
                             {"outlinePixels", m.outlinePixels},
                             {"edgeColorError", m.edgeColorError},
                             {"edgeColorPixels", m.edgeColorPixels},
                             {"edgeColorErrorFigure", m.edgeColorErrorFigure},
                             {"edgeColorErrorProps", m.edgeColorErrorProps},
                             {"edgeColorMisplacedShare", m.edgeColorMisplacedShare},
                             {"objectPixelsOutsideRegion", outside}};
    // The region is stored with the scores, since figures taken over different boxes cannot be
    // compared. A box is six numbers, the minimum corner first.
    if (o.regionAll)
        scores["region"] = "all";
    else
        scores["region"] = {o.regionMin[0], o.regionMin[1], o.regionMin[2],
                            o.regionMax[0], o.regionMax[1], o.regionMax[2]};
    return scores;
}

// "veltrix-render: frame 12 (0.400 s): camera 2 gave no cloud ..." when a camera whose recording
// runs at that time gave none, as the export tool says it; empty when every such camera did.
std::string lackingCameras(const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams, const PointCloudSet& set,
                           size_t frame, double deviceTime)
{
    std::string lacking;
    size_t count = 0;
    // Slot t of the set belongs to stream t. An empty slot counts as lacking just when the stream
    // is usable and its recording covers this time, so a camera that stopped earlier is not
    // reported. Cameras 0 and 2 give "0, 2".
    for (size_t t = 0; t < streams.size(); ++t)
        if (!set[t] && streams[t]->usable() && streams[t]->covers(deviceTime))
            lacking += (count++ ? ", " : "") + std::to_string(t);
    if (!count)
        return "";
    char when[64];
    // Device time has an arbitrary start, so the message counts from camera 0's first timestamp:
    // 5.600 with a first stamp of 5.200 reads 0.400 s.
    std::snprintf(when, sizeof when, "frame %zu (%.3f s): ", frame, deviceTime - streams[0]->timestamps[0]);
    const bool none = std::none_of(set.begin(), set.end(), [](const auto& cloud) { return cloud != nullptr; });
    return std::string("veltrix-render: ") + when + (count > 1 ? "cameras " : "camera ") + lacking +
           " gave no cloud (no colour image, or it could not be converted); " +
           (none ? "the image shows none" : "drawn without " + std::string(count > 1 ? "them" : "it"));
}

// Hands a set to the renderer and clears the view, in the viewer's GL state.
void startFrame(Renderer& renderer, const PointCloudSet& set, const RenderOptions& o)
{
    // glFinish() waits until the GL work queued so far is done. main() starts its render timer
    // right after this call, so handing over the clouds and clearing the view stay out of
    // renderMs.
    renderer.setPointClouds(set);
    Renderer::prepareView(0, 0, o.width, o.height);
    glFinish();
}

// Declared here because main() calls it and its body follows main(). Both unnamed namespace blocks
// are the same namespace within this file, so the definition below matches.
int renderRange(const RenderOptions& o, const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams,
                Renderer& renderer, SceneOverlays* overlays, HeadlessView& view, std::FILE* report);

} // namespace

// Parses the options, makes the GL context, opens the recordings, and then either hands over to
// renderRange() or renders a single moment itself. In the single case the order is fetch, draw,
// read back, write the PNG, score, and print the report last, so a failure on the way leaves
// stdout without a partial report.
int main(int argc, char** argv)
{
    RenderOptions o;
    std::string error;
    if (!o.parse(std::vector<std::string>(argv + 1, argv + argc), error))
        return fail(error + " (see --help)", 2);
    if (o.help) {
        std::cout << RenderOptions::usage();
        return 0;
    }

    // The GL context first: renderers need it, and a missing display should fail fast.
    HeadlessView view(o.width, o.height);
    if (!view.valid())
        return fail(view.error());

    // Loading and conversion print progress lines to stdout, some from worker threads; send
    // the whole descriptor to stderr meanwhile, so stdout carries the JSON report alone.
    std::cout.flush();
    // Both buffers are emptied before the descriptor changes; text still waiting in them would
    // otherwise come out on stderr.
    std::fflush(stdout);
    // The duplicate keeps the real stdout reachable while descriptor 1 points at stderr. Range
    // mode writes its JSON straight to it; the single image restores it at the end.
    const int reportFd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    std::atomic<bool> highRes{o.highRes};
    occlusionAwareColour = o.occlusionAwareColour;
    if (o.buffered) {
        bufferedStartFrame = 0;
        // Frame numbers start at 0, so frame 12 needs 13 frames buffered. A time is converted at
        // 30 frames per second with two frames to spare: 0.5 s gives 15 + 2 = 17. With neither
        // option the first frame is enough.
        bufferedMaxFrames = o.frame ? *o.frame + 1 : o.timeSeconds ? int(std::ceil(*o.timeSeconds * 30.0)) + 2 : 1;
    }
    std::vector<std::shared_ptr<AzureKinectMKVStream>> streams;
    const auto loadStart = Clock::now();
    // Opening reports trouble by exception; here it becomes a message and exit status 1.
    try {
        streams = AzureKinectMKVStreamer::openStreams(o.configPath, o.buffered, highRes);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const double loadMs = msSince(loadStart);

    // A range makes its own cameras, timestamps and report lines, so it branches off before the
    // single-frame checks below. A null overlays pointer means none are drawn.
    if (o.ranged) {
        std::shared_ptr<Renderer> renderer = createRenderer(o.technique);
        if (!renderer)
            return fail(std::string("technique ") + techniqueNames[size_t(o.technique)] +
                        " is not available in this build");
        applySettings(*renderer, o);
        std::unique_ptr<SceneOverlays> overlays;
        if (o.overlays)
            overlays = std::make_unique<SceneOverlays>();
        // fdopen() takes over the descriptor, so fclose() closes it as well and reportFd must not
        // be used afterwards. Stdout itself stays on stderr until the program ends.
        std::FILE* report = ::fdopen(reportFd, "w");
        const int status = renderRange(o, streams, *renderer, overlays.get(), view, report);
        std::fclose(report);
        return status;
    }

    // Camera 0 is the clock of the whole run: frame numbers and times given by the user refer to
    // its timestamps, and the other cameras are fetched for the resulting device time.
    const AzureKinectMKVStream& first = *streams[0];
    const size_t frameIndex = o.frame ? size_t(*o.frame) : 0;
    // With 300 frames the last valid number is 299. The test precedes the timestamp lookup below,
    // which would read past the end.
    if (o.frame && frameIndex >= first.frameCount)
        return fail("--frame " + std::to_string(frameIndex) + " is past camera 0's last frame (" +
                        std::to_string(first.frameCount) + " frames)",
                    2);
    // A time given in seconds wins over a frame number and is shifted by the first timestamp,
    // since the user counts from the start of the take.
    const double deviceTime = o.timeSeconds ? first.timestamps[0] + *o.timeSeconds : first.timestamps[frameIndex];
    // Past the take's end no camera has a frame: the image would show nothing at all.
    if (o.timeSeconds && first.frameIndexAt(deviceTime) < 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--time %.3f is past camera 0's last frame (its %zu frames run from 0 to %.3f s)", *o.timeSeconds,
                      first.timestamps.size(), first.timestamps.back() - first.timestamps.front());
        return fail(text, 2);
    }

    std::shared_ptr<Renderer> renderer = createRenderer(o.technique);
    if (!renderer)
        return fail(std::string("technique ") + techniqueNames[size_t(o.technique)] +
                    " is not available in this build");
    applySettings(*renderer, o);

    OrbitCamera camera;
    camera.yaw = o.yaw;
    camera.pitch = o.pitch;
    camera.distance = o.distance;
    std::copy(o.target, o.target + 3, camera.target);
    // Both sizes are converted before dividing; as integers 1280 / 720 would give 1 instead of
    // 1.78.
    const Mat4 projection = OrbitCamera::projectionMatrix(float(o.width) / float(o.height));
    const Mat4 viewMatrix = camera.viewMatrix();

    std::unique_ptr<SceneOverlays> overlays;
    if (o.overlays)
        overlays = std::make_unique<SceneOverlays>();

    double fetchMs = 0, readMs = 0, convertMs = 0, uploadMs = 0, renderMs = 0;
    size_t uploadBytes = 0;
    PointCloudSet set;
    // With --timing a first, untimed frame absorbs the one-off costs (buffers, shader
    // compilation in the driver) that steady playback never pays again.
    const int warmUp = o.timing ? 1 : 0;
    // With timing and a repeat of 5 this runs from -1 to 4: six frames are drawn, and the sums are
    // cleared at r = 0 so that five count. Without timing there is no frame -1.
    for (int r = -warmUp; r < o.repeat; ++r) {
        if (r == 0)
            fetchMs = readMs = convertMs = renderMs = 0;
        const auto fetchStart = Clock::now();
        bool missing = false;
        // Each camera in its slot, as the viewer's playback hands them over.
        set = AzureKinectMKVStreamer::fetchSet(streams, deviceTime, missing);
        // Each stream keeps the nanoseconds of its last read and conversion, summed here over the
        // cameras that gave a cloud: 2,500,000 ns adds 2.5 ms.
        for (size_t t = 0; t < streams.size(); ++t) {
            if (!set[t])
                continue;
            readMs += double(streams[t]->lastReadNs) * 1e-6;
            convertMs += double(streams[t]->lastConvertNs) * 1e-6;
        }
        fetchMs += msSince(fetchStart);

        startFrame(*renderer, set, o);
        const auto renderStart = Clock::now();
        renderer->render(projection, viewMatrix);
        if (overlays)
            overlays->draw(projection, viewMatrix, set);
        // Draw calls merely queue work. Without waiting here the timer would measure how long it
        // took to issue them, not to carry them out.
        glFinish();
        renderMs += msSince(renderStart);
    }

    if (o.timing) {
        // Upload alone: the per-frame texture refresh every renderer does, measured on a
        // scratch texture pair so it can be told apart from the drawing.
        const GLObject scratch[2] = {GLObject(GLObject::Kind::texture), GLObject(GLObject::Kind::texture)};
        // Pending GL work is finished before the clock starts, so that it is not charged to the
        // upload.
        glFinish();
        const auto uploadStart = Clock::now();
        for (const auto& cloud : set) {
            if (!cloud)
                continue;
            // The same two textures are redefined for each camera in turn, one for the positions
            // and one for the colours.
            glBindTexture(GL_TEXTURE_2D, scratch[0].get());
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, cloud->width, cloud->height, 0, GL_RGBA, GL_FLOAT,
                         cloud->positions.get());
            glBindTexture(GL_TEXTURE_2D, scratch[1].get());
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, cloud->width, cloud->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         cloud->colors.get());
            // A pixel takes 16 bytes of position (four floats) and 4 of colour, so a 640x576 cloud
            // counts 7,372,800 bytes. The cast comes first so that the product is computed in
            // size_t.
            uploadBytes += size_t(cloud->width) * cloud->height * 20;
        }
        glFinish();
        uploadMs = msSince(uploadStart);
    }

    // frameIndexAt() can answer with a negative number, which cast to size_t would print as a huge
    // frame; it is raised to 0 for the message.
    if (const std::string lacking =
            lackingCameras(streams, set, size_t(std::max(first.frameIndexAt(deviceTime), 0)), deviceTime);
        !lacking.empty())
        std::cerr << lacking << std::endl;
    // Both read-backs show the last repeat. Depth is turned into metres here because the scoring
    // compares distances, not window depths.
    const std::vector<uint8_t> rgb = view.readRgb();
    const std::vector<float> depth = viewDepth(view.readDepth(), projection);
    if (!o.outPath.empty()) {
        // Whole under its name or not at all, as a range's images.
        ReplacingFile png(o.outPath);
        // The image goes to the temporary name first. A failed write returns before commit(), so
        // nothing is put under the final name.
        if (!PngWriter::writeRgb(png.temporaryPath(), rgb.data(), o.width, o.height, &error))
            return fail(png.underFinalName(error));
        if (!png.commit(error))
            return fail(error);
    }

    nlohmann::json report;
    report["technique"] = techniqueNames[size_t(o.technique)];
    // Slots keep their place when a camera gave nothing, so set.size() would count too many; just
    // the filled ones are counted.
    report["cameras"] = std::count_if(set.begin(), set.end(), [](const auto& cloud) { return cloud != nullptr; });
    report["deviceTime"] = deviceTime;
    // Veltrix: each camera's colour correction (r, g, b) of the last frame, 1 where unchanged.
    if (const auto* veltrix = dynamic_cast<const Veltrix*>(renderer.get()))
        if (veltrix->resourcesInitialized) {
            // The list is flat, three values per camera: six values make two entries, from k = 0
            // and k = 3. The k + 2 bound keeps the reads inside the list, and with no values the
            // key does not appear in the report.
            const std::vector<float> corrections = veltrix->colourCorrections();
            for (size_t k = 0; k + 2 < corrections.size(); k += 3)
                report["colourCorrections"].push_back({corrections[k], corrections[k + 1], corrections[k + 2]});
        }
    if (o.timing) {
        // Fetch, read, conversion and render times are sums over the repeats and are divided here.
        // Loading and uploading were measured once and stand as they are.
        const double n = o.repeat;
        report["timing"] = {{"loadMs", loadMs},           {"fetchMs", fetchMs / n},
                            {"readMs", readMs / n},       {"conversionMs", convertMs / n},
                            {"uploadMs", uploadMs},       {"uploadBytes", uploadBytes},
                            {"renderMs", renderMs / n},   {"repeat", o.repeat},
                            {"size", {o.width, o.height}}};
    }
    if (!o.compareDir.empty()) {
        ReferenceSet references;
        if (!references.load(o.compareDir, error))
            return fail(error);
        // A null result means there was no usable reference. That ends the run with the reason in
        // error, before a report is printed.
        report["compare"] = scoreAgainst(references, o, camera, projection, viewMatrix, deviceTime, rgb, depth, error);
        if (report["compare"].is_null())
            return fail(error);
    }
    // Text the libraries left in the buffers must go out while descriptor 1 is still stderr;
    // flushed after the next call, it would land in front of the JSON.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(reportFd, STDOUT_FILENO);
    ::close(reportFd);
    // A plain render has nothing to report and leaves stdout empty.
    if (o.timing || !o.compareDir.empty())
        std::cout << report.dump(2) << std::endl;
    return 0;
}

namespace {

// Renders the chosen frames of camera 0 one after another and sends each picture to the PNG files,
// the video and the scoring, whichever were asked for. A failed write ends the run, whereas a
// frame without a reference is mentioned and left out of the means. The result is the program's
// exit status.
int renderRange(const RenderOptions& o, const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams,
                Renderer& renderer, SceneOverlays* overlays, HeadlessView& view, std::FILE* report)
{
    const AzureKinectMKVStream& first = *streams[0];
    const std::vector<size_t> frames = o.range.select(first.timestamps);
    if (frames.empty()) {
        char take[96];
        std::snprintf(take, sizeof take, "camera 0 has %zu frames, 0 to %.3f s", first.timestamps.size(),
                      first.timestamps.back() - first.timestamps.front());
        return fail(std::string("no frame of camera 0 lies in the range asked for (") + take + ")", 2);
    }
    std::string error;
    ReferenceSet references;
    if (!o.compareDir.empty() && !references.load(o.compareDir, error))
        return fail(error);
    if (!o.outPath.empty()) {
        // The folder is taken from the first frame's path. An empty one means the current
        // directory, and a folder that exists already is no error, which is why ec is tested and
        // not the result of the call.
        const auto folder = std::filesystem::path(o.outPathFor(frames[0])).parent_path();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(folder.string() + ": cannot make the output folder: " + ec.message());
    }
    VideoEncoder video;
    if (!o.videoPath.empty()) {
        // Without a rate from the user the video takes the recording's: 5 or 15 where the
        // configuration says so, otherwise 30.
        const k4a_fps_t rate = first.recordConfiguration.camera_fps;
        const int recorded = rate == K4A_FRAMES_PER_SECOND_5 ? 5 : rate == K4A_FRAMES_PER_SECOND_15 ? 15 : 30;
        if (!video.open(o.videoPath, o.width, o.height, o.fps.value_or(recorded), error))
            return fail(error);
    }

    const Mat4 projection = OrbitCamera::projectionMatrix(float(o.width) / float(o.height));
    // The position in this list is the position in sums; the loops below run over exactly these
    // six names.
    const char* scoreNames[] = {"psnr", "ssim", "coverage", "holes", "ghosts", "meanDepthErrorMm"};
    double sums[6] = {};
    size_t scored = 0;
    ProgressLine progress("veltrix-render", frames.size());
    InterruptRequest::install();
    for (size_t k = 0; k < frames.size(); ++k) {
        // The request is looked at between frames, so a picture being written is completed first.
        // At this point k frames are done. Returning without video.finish() lets the encoder's
        // destructor remove its temporary file.
        if (InterruptRequest::requested()) {
            progress.finish();
            std::string what =
                "stopped by a signal after " + std::to_string(k) + " of " + std::to_string(frames.size()) + " frames";
            if (!o.outPath.empty())
                what += ", each of their images written whole";
            if (!o.videoPath.empty())
                what += "; no video written, as it would end early";
            return fail(what, InterruptRequest::exitStatus());
        }
        const double deviceTime = first.timestamps[frames[k]];
        OrbitCamera camera;
        // The orbit follows the place in the selection, not the recorded frame number: frames 10,
        // 20 and 30 with a step of 2 are drawn at yaw + 0, + 2 and + 4.
        camera.yaw = o.yaw + float(k) * o.orbitPerFrame;
        camera.pitch = o.pitch;
        camera.distance = o.distance;
        std::copy(o.target, o.target + 3, camera.target);
        const Mat4 viewMatrix = camera.viewMatrix();

        bool missing = false;
        const PointCloudSet set = AzureKinectMKVStreamer::fetchSet(streams, deviceTime, missing);
        if (const std::string lacking = lackingCameras(streams, set, frames[k], deviceTime); !lacking.empty())
            progress.message(lacking);
        startFrame(renderer, set, o);
        renderer.render(projection, viewMatrix);
        if (overlays)
            overlays->draw(projection, viewMatrix, set);
        glFinish();
        const std::vector<uint8_t> rgb = view.readRgb();

        if (!o.outPath.empty()) {
            // Each PNG appears whole under its name or not at all.
            ReplacingFile png(o.outPathFor(frames[k]));
            if (!PngWriter::writeRgb(png.temporaryPath(), rgb.data(), o.width, o.height, &error))
                return fail(png.underFinalName(error));
            if (!png.commit(error))
                return fail(error);
        }
        // The encoder numbers the pictures itself in the order they arrive, so gaps between
        // selected frames do not show up as pauses in the video.
        if (!o.videoPath.empty() && !video.addFrame(rgb.data(), error))
            return fail(error);
        if (!o.compareDir.empty()) {
            const std::vector<float> depth = viewDepth(view.readDepth(), projection);
            nlohmann::json line =
                scoreAgainst(references, o, camera, projection, viewMatrix, deviceTime, rgb, depth, error);
            if (line.is_null()) {
                progress.message("veltrix-render: frame " + std::to_string(frames[k]) + " not scored: " + error);
            } else {
                // Added to the scores so that a line can be matched to its frame by itself.
                line["frame"] = frames[k];
                line["deviceTime"] = deviceTime;
                line["cameras"] =
                    std::count_if(set.begin(), set.end(), [](const auto& cloud) { return cloud != nullptr; });
                for (size_t s = 0; s < 6; ++s)
                    sums[s] += line.at(scoreNames[s]).get<double>();
                ++scored;
                // One compact JSON object per line, flushed at once, so the lines already finished
                // survive a run that is stopped.
                std::fprintf(report, "%s\n", line.dump().c_str());
                std::fflush(report);
            }
        }
        progress.advance();
    }
    progress.finish();
    // The video gets its final name here, after the last frame. A failure above returns earlier
    // and leaves no video.
    if (!o.videoPath.empty() && !video.finish(error))
        return fail(error);
    if (!o.compareDir.empty()) {
        nlohmann::json means;
        // With no scored frame the means are 0 rather than a division by zero.
        for (size_t s = 0; s < 6; ++s)
            means[scoreNames[s]] = scored ? sums[s] / double(scored) : 0.0;
        const nlohmann::json summary = {
            {"means", means}, {"frames", scored}, {"technique", techniqueNames[size_t(o.technique)]}};
        // The summary is the last line and is written even when nothing was scored; the exit
        // status then tells the difference.
        std::fprintf(report, "%s\n", summary.dump().c_str());
        if (!scored)
            return fail("no frame of the range has a reference image to score against");
    }
    return 0;
}

} // namespace
