#pragma once
// The send times of a looped stream: item after item, one a period; a stream
// that fell far behind goes on from now rather than sending a burst.

#include <chrono>
#include <cstddef>

namespace camsim {

class StreamPace {
public:
    using Clock = std::chrono::steady_clock;

    StreamPace(Clock::duration period, std::size_t items)
        : period_(period), items_(items ? items : 1) {}

    // From the first item, due now.
    void restart(Clock::time_point now) {
        index_ = 0;
        next_ = now;
    }
    bool due(Clock::time_point now) const { return now >= next_; }
    std::size_t index() const { return index_; }
    Clock::time_point next() const { return next_; }
    // The item went out at now.
    void advance(Clock::time_point now) {
        index_ = (index_ + 1) % items_;
        next_ += period_;
        if (now - next_ > std::chrono::seconds(1))
            next_ = now;
    }

private:
    Clock::duration period_;
    std::size_t items_;
    std::size_t index_ = 0;
    Clock::time_point next_{};
};

} // namespace camsim
