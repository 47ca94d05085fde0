/*
 * Turns RGB frames into an H.264 file. open() builds the chain of colour converter, encoder and
 * container writer; addFrame() pushes one picture through it, and drain() moves the packets that
 * come out into the file. finish() empties the encoder, writes the trailer and puts the file under
 * its final name. Errors end in release(), as does a successful finish(), and the null codec this
 * leaves makes addFrame() and finish() refuse further calls.
 */
#include "VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

VideoEncoder::~VideoEncoder()
{
    release();
}

void VideoEncoder::release()
{
    // The handle is closed first, while the format context that holds it still exists and before
    // file.reset() drops the temporary. The stream belongs to that context and is freed with it.
    if (format && format->pb)
        avio_closep(&format->pb);
    avformat_free_context(format);
    format = nullptr;
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    scaler = nullptr;
    // An unfinished file's temporary goes with it.
    file.reset();
}

// Returns false so that callers can return its result directly. A code of 0 means FFmpeg gave no
// reason, and only the words go into the message.
bool VideoEncoder::failed(const std::string& what, int code, std::string& error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (code < 0)
        av_strerror(code, text, sizeof text);
    error = path + ": " + what + (code < 0 ? std::string(": ") + text : std::string());
    release();
    return false;
}

bool VideoEncoder::open(const std::string& target, int w, int h, int fps, std::string& error)
{
    path = target;
    // The encoder's statistics are not the tool's business; its errors come back as codes.
    av_log_set_level(AV_LOG_ERROR);
    width = w;
    height = h;
    if (w < 2 || h < 2 || w % 2 || h % 2)
        return failed("a video needs an even width and height, not " + std::to_string(w) + "x" + std::to_string(h), 0,
                      error);
    // The container follows the name the user gave, not the temporary one written first.
    const AVOutputFormat* container = av_guess_format(nullptr, target.c_str(), nullptr);
    if (!container)
        return failed("no video container is known for this file name (use .mp4)", 0, error);
    // The preset and crf set below are libx264's own options, so that encoder is asked for by name
    // first.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264)
        return failed("this FFmpeg has no H.264 encoder", 0, error);
    file = std::make_unique<ReplacingFile>(target);
    int code = avformat_alloc_output_context2(&format, container, nullptr, file->temporaryPath().c_str());
    if (code < 0 || !format)
        return failed("cannot make the video container", code, error);
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(h264);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !codec || !frame || !packet)
        return failed("out of memory for the video encoder", 0, error);
    codec->width = w;
    codec->height = h;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, so the plain frame count serves as pts. A gop_size of fps puts key
    // frames at most one second apart.
    codec->time_base = AVRational{1, fps};
    codec->framerate = AVRational{fps, 1};
    codec->gop_size = fps;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Quality over speed is not worth it here: renders take far longer than encoding.
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    av_opt_set(codec->priv_data, "crf", "18", 0);
    if ((code = avcodec_open2(codec, h264, nullptr)) < 0)
        return failed("cannot start the H.264 encoder", code, error);
    if ((code = avcodec_parameters_from_context(stream->codecpar, codec)) < 0)
        return failed("cannot describe the video stream", code, error);
    // avformat_write_header() may replace this time base with one the container prefers, which is
    // why drain() rescales: at 30 fps and a stream base of 1/15360, tick 2 becomes 1024.
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    if ((code = avio_open(&format->pb, file->temporaryPath().c_str(), AVIO_FLAG_WRITE)) < 0)
        return failed("cannot write", code, error);
    if ((code = avformat_write_header(format, nullptr)) < 0)
        return failed("cannot write the video header", code, error);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    if ((code = av_frame_get_buffer(frame, 0)) < 0)
        return failed("out of memory for a video frame", code, error);
    scaler = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return failed("cannot convert RGB to yuv420p", 0, error);
    return true;
}

// EAGAIN means the encoder wants more input, so one call may write no packet or several. End of
// stream is accepted just while flushing.
bool VideoEncoder::drain(bool flushing, std::string& error)
{
    for (;;) {
        const int code = avcodec_receive_packet(codec, packet);
        if (code == AVERROR(EAGAIN) || (flushing && code == AVERROR_EOF))
            return true;
        if (code < 0)
            return failed("the H.264 encoder failed", code, error);
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(format, packet);
        if (written < 0)
            return failed("cannot write a video frame", written, error);
    }
}

bool VideoEncoder::addFrame(const uint8_t* rgb, std::string& error)
{
    if (!codec)
        return failed("the video is not open", 0, error);
    // The encoder may still hold a reference to the last picture's buffer; the frame then gets a
    // buffer of its own instead of overwriting that one.
    int code = av_frame_make_writable(frame);
    if (code < 0)
        return failed("out of memory for a video frame", code, error);
    const uint8_t* source[1] = {rgb};
    const int stride[1] = {width * 3};
    sws_scale(scaler, source, stride, 0, height, frame->data, frame->linesize);
    frame->pts = frameIndex++;
    if ((code = avcodec_send_frame(codec, frame)) < 0)
        return failed("the H.264 encoder refused a frame", code, error);
    return drain(false, error);
}

bool VideoEncoder::finish(std::string& error)
{
    if (!codec)
        return failed("the video is not open", 0, error);
    // A null frame starts the flush: the encoder hands out what it held back and takes no more
    // input.
    int code = avcodec_send_frame(codec, nullptr);
    if (code < 0)
        return failed("the H.264 encoder failed", code, error);
    if (!drain(true, error))
        return false;
    if ((code = av_write_trailer(format)) < 0)
        return failed("cannot finish the video", code, error);
    // Closed before the rename so that buffered bytes reach the file. commit() fills error itself,
    // hence release() rather than failed() below.
    avio_closep(&format->pb);
    if (!file->commit(error)) {
        release();
        return false;
    }
    release();
    return true;
}
