// Process-wide FFmpeg start-up and the holder of an FFmpeg format context.
// FFmpeg's headers stay out of this header.
#pragma once

struct AVFormatContext;

namespace QVLib::Codecs {

/// Call before any other FFmpeg use. Safe from any thread, any number of
/// times; only the first call does anything.
void initFfmpeg();

/// Owns one FFmpeg format context: either an opened input (from
/// avformat_open_input) or a context that was only allocated.
class FormatContextHolder {
  public:
    FormatContextHolder() = default;
    FormatContextHolder(const FormatContextHolder&) = delete;
    FormatContextHolder& operator=(const FormatContextHolder&) = delete;
    ~FormatContextHolder() { release(); }

    /// Takes ownership of context. inputOpened tells whether it came from
    /// avformat_open_input (then it is closed as an input).
    void reset(AVFormatContext* context, bool inputOpened);
    /// Closes the input when it was opened, frees the context and empties the
    /// holder. Safe on an empty holder.
    void release();

    AVFormatContext* get() const { return context_; }
    /// For avformat_open_input(holder.inputSlot(), ...): the holder must be
    /// empty; on success call markInputOpened(). FFmpeg frees the context and
    /// writes null into the slot when opening fails.
    AVFormatContext** inputSlot() { return &context_; }
    void markInputOpened() { inputOpened_ = context_ != nullptr; }

  private:
    AVFormatContext* context_ = nullptr;
    bool inputOpened_ = false;
};

}  // namespace QVLib::Codecs
