#pragma once

#include "source/ReplacingFile.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// H.264 video (yuv420p) of RGB frames, through FFmpeg's libraries, in the container the file
// name asks for (.mp4). Written under a temporary name and renamed once finished, so a run
// that fails leaves no half video.
class VideoEncoder {
public:
    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Width and height must be even (4:2:0 chroma). False with `error` naming the file.
    bool open(const std::string& path, int width, int height, int fps, std::string& error);
    // RGB rows, top first, width * height * 3 bytes; frame k is shown at k / fps seconds.
    bool addFrame(const uint8_t* rgb, std::string& error);
    // Flushes the encoder, writes the trailer and renames the file into place.
    bool finish(std::string& error);

private:
    bool drain(bool flushing, std::string& error);
    bool failed(const std::string& what, int code, std::string& error);
    void release();

    std::string path;
    std::unique_ptr<ReplacingFile> file;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int width = 0, height = 0;
    int64_t frameIndex = 0;
};
