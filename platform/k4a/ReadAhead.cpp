/*
 * Fetches images on worker threads before a reader asks for them. readAt() works out the step
 * between reads, drops entries that no longer fit and submits a job for each new one; work() reads
 * the block and, for colour, decodes it into a pooled buffer; take() removes the entry and hands
 * its result to the reader. The entries, flags and counters are shared and change under mutex_,
 * while the block lists stay fixed after construction and are read without it. The object must be
 * owned by a shared_ptr, because each job keeps it alive.
 */
#include "platform/k4a/ReadAhead.h"

#include <algorithm>
#include <new>

#include "platform/k4a/ColorDecoder.h"
#include "platform/k4a/MatroskaReader.h"
#include "platform/k4a/WorkerPool.h"

namespace k4a {

// The state moves from queued to running to done, under mutex_. The map and the job share the
// entry, so after it is erased from the map the job can still see `dropped` when it runs.
struct ReadAhead::Entry {
    Kind kind = kColor;
    size_t position = 0;
    int eighths = 8;
    enum { kQueued, kRunning, kDone } state = kQueued;
    bool dropped = false; // taken over by a reader or no longer expected
    BufferPool::Buffer pixels;
    bool ok = false;
    std::string problem, warning;
};

namespace {

constexpr size_t kLongestStep = 8;       // larger steps are jumps, not a pattern
constexpr size_t kKeptScratch = 8 << 20; // a thread keeps a read buffer up to this size

} // namespace

ReadAhead::ReadAhead(std::shared_ptr<const MatroskaReader> file, k4a_image_format_t colorFormat, int colorWidth,
                     int colorHeight, std::vector<Block> color, std::vector<Block> depth)
    : file_(std::move(file)), format_(colorFormat), width_(colorWidth), height_(colorHeight)
{
    blocks_[kColor] = std::move(color);
    blocks_[kDepth] = std::move(depth);
    // Both lists are indexed by the same capture positions, so depth is cut or filled to the
    // colour count; a filled position has size 0, which readAt() passes over.
    blocks_[kDepth].resize(blocks_[kColor].size());
    skipped_.assign(blocks_[kColor].size(), 0);
    decoded_.assign(blocks_[kColor].size(), 0);
}

ReadAhead::~ReadAhead() = default;

bool ReadAhead::decode(const MatroskaReader& file, uint64_t offset, uint32_t size, k4a_image_format_t format, int width,
                       int height, int eighths, uint8_t* pixels, std::string* problem, std::string* warning)
{
    // The recorded bytes go through a buffer each thread keeps, not a new one per frame.
    thread_local std::vector<uint8_t> scratch;
    std::vector<uint8_t> large;
    std::vector<uint8_t>& data = size <= kKeptScratch ? scratch : large;
    if (data.size() < size)
        data.resize(size);
    if (!file.read(offset, data.data(), size)) {
        *problem = "cannot read the colour frame";
        return false;
    }
    ColorDecoder decoder;
    return decoder.toBgra(format, data.data(), size, width, height, pixels, problem, eighths, warning);
}

bool ReadAhead::readSwapped(const MatroskaReader& file, uint64_t offset, uint32_t size, uint8_t* pixels)
{
    if (!file.read(offset, pixels, size))
        return false;
    auto* samples = reinterpret_cast<uint16_t*>(pixels);
    // Swaps in place: the bytes 12 34 load as 0x3412 on a little-endian host and become 0x1234.
    // The last byte of an odd size is left as read.
    for (size_t i = 0; i < size / 2; ++i)
        samples[i] = __builtin_bswap16(samples[i]);
    return true;
}

void ReadAhead::setDepth(int captures)
{
    std::lock_guard lock(mutex_);
    depth_ = std::clamp(captures, 0, 16);
    if (depth_ == 0) {
        for (auto& [k, entry] : entries_)
            entry->dropped = true;
        entries_.clear();
    }
}

int ReadAhead::depth() const
{
    std::lock_guard lock(mutex_);
    return depth_;
}

void ReadAhead::readAt(size_t position, int eighths)
{
    std::vector<std::shared_ptr<Entry>> queued;
    {
        std::lock_guard lock(mutex_);
        const size_t count = blocks_[kColor].size();
        if (cancelled_ || depth_ == 0 || position >= count)
            return;
        // With last_ at 10 and position 12 the step is 2, and a depth of 3 expects 14, 16 and 18.
        // A first read, a repeat, a step back or a jump of more than 8 falls back to 1.
        step_ = (last_ != SIZE_MAX && position > last_ && position - last_ <= kLongestStep) ? position - last_ : 1;
        // Passing over captures that are never read is still reading one after another.
        if (step_ > 1 &&
            std::all_of(skipped_.begin() + last_ + 1, skipped_.begin() + position, [](char s) { return s; }))
            step_ = 1;
        last_ = position;
        std::vector<size_t> expected; // keys
        // k counts only captures that are not skipped, so skipped positions push the range further
        // out instead of using up the depth.
        for (size_t k = 1, p = position + step_; k <= size_t(depth_) && p < count; p += step_) {
            if (skipped_[p])
                continue;
            ++k;
            for (Kind kind : {kColor, kDepth})
                if (blocks_[kind][p].size)
                    expected.push_back(key(kind, p));
        }
        // What is no longer expected goes, except this read's own capture.
        for (auto it = entries_.begin(); it != entries_.end();) {
            const Entry& e = *it->second;
            // The capture being read now stays at whatever scale it has, so take() can still
            // follow this call. Other colour entries go when the scale changes and are queued
            // again below at the new one.
            const bool keep =
                e.position == position || ((e.kind == kDepth || e.eighths == eighths) &&
                                           std::find(expected.begin(), expected.end(), it->first) != expected.end());
            if (keep) {
                ++it;
            } else {
                it->second->dropped = true;
                it = entries_.erase(it);
            }
        }
        for (size_t k : expected) {
            if (entries_.count(k))
                continue;
            auto entry = std::make_shared<Entry>();
            // Undoes key(): 29 is the depth image (29 % 2 = 1) of position 14 (29 / 2).
            entry->kind = static_cast<Kind>(k % 2);
            entry->position = k / 2;
            entry->eighths = entry->kind == kColor ? eighths : 8;
            entries_.emplace(k, entry);
            queued.push_back(std::move(entry));
        }
    }
    // Submitted after mutex_ is released, so a worker that starts at once does not wait for this
    // call.
    auto self = shared_from_this();
    for (auto& entry : queued)
        WorkerPool::shared().submit([self, entry] { self->work(entry); });
}

void ReadAhead::work(const std::shared_ptr<Entry>& entry)
{
    {
        std::lock_guard lock(mutex_);
        if (entry->dropped || cancelled_)
            return;
        entry->state = Entry::kRunning;
        if (entry->kind == kColor) {
            ++colorDecodes_;
            decoded_[entry->position] = 1;
        }
    }
    // The slow part runs without mutex_, so take() and readAt() are not held up; the entry's kind,
    // position and eighths no longer change.
    const Block& block = blocks_[entry->kind][entry->position];
    BufferPool::Buffer pixels;
    std::string problem, warning;
    bool ok = false;
    try {
        if (entry->kind == kColor) {
            const int sw = ColorDecoder::scaledSize(width_, entry->eighths);
            const int sh = ColorDecoder::scaledSize(height_, entry->eighths);
            pixels = BufferPool::shared().take(static_cast<size_t>(sw) * sh * 4);
            ok = decode(*file_, block.offset, block.size, format_, width_, height_, entry->eighths, pixels.get(),
                        &problem, &warning);
        } else {
            pixels = BufferPool::shared().take(block.size);
            ok = readSwapped(*file_, block.offset, block.size, pixels.get());
        }
    } catch (const std::bad_alloc&) {
        pixels.reset();
        problem = "out of memory while reading ahead";
    }
    {
        std::lock_guard lock(mutex_);
        entry->state = Entry::kDone;
        entry->ok = ok && pixels;
        entry->problem = std::move(problem);
        entry->warning = std::move(warning);
        // Nobody will take the pixels of a dropped entry: free them now.
        if (!entry->dropped)
            entry->pixels = std::move(pixels);
    }
    finished_.notify_all();
}

bool ReadAhead::take(Kind kind, size_t position, int eighths, BufferPool::Buffer* pixels, bool* ok,
                     std::string* problem, std::string* warning)
{
    std::unique_lock lock(mutex_);
    auto it = entries_.find(key(kind, position));
    if (it == entries_.end() || it->second->eighths != eighths)
        return false;
    std::shared_ptr<Entry> entry = it->second;
    // Once out of the map the entry can't be dropped by readAt(), skip() or cancel(), so a running
    // job still delivers its pixels to the wait below.
    entries_.erase(it);
    if (entry->state == Entry::kQueued) {
        // Quicker to read it here than to wait behind other work.
        entry->dropped = true;
        return false;
    }
    finished_.wait(lock, [&] { return entry->state == Entry::kDone; });
    *pixels = std::move(entry->pixels);
    *ok = entry->ok;
    *problem = std::move(entry->problem);
    *warning = std::move(entry->warning);
    return true;
}

void ReadAhead::skip(size_t position)
{
    std::lock_guard lock(mutex_);
    if (position >= skipped_.size())
        return;
    skipped_[position] = 1;
    for (Kind kind : {kColor, kDepth}) {
        auto it = entries_.find(key(kind, position));
        // A running entry is left to finish; a later readAt() for another capture removes it, as a
        // skipped position is not expected.
        if (it != entries_.end() && it->second->state == Entry::kQueued) {
            it->second->dropped = true;
            entries_.erase(it);
        }
    }
}

size_t ReadAhead::colorDecodes() const
{
    std::lock_guard lock(mutex_);
    return colorDecodes_;
}

bool ReadAhead::colorDecoded(size_t position) const
{
    std::lock_guard lock(mutex_);
    return position < decoded_.size() && decoded_[position];
}

void ReadAhead::cancel()
{
    std::lock_guard lock(mutex_);
    // Nothing sets this back: later readAt() calls return at once and jobs not yet started end
    // without reading.
    cancelled_ = true;
    for (auto& [k, entry] : entries_)
        entry->dropped = true;
    entries_.clear();
}

} // namespace k4a
