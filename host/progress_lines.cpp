/*
 * Turns progress reports into lines on a descriptor: a terminal gets one line redrawn in place,
 * other output gets separate lines at wider steps. Take keeps the latest report and its time; Tick
 * repeats it with the time passed since, while a wait or an outstanding chunk brings no new
 * report; End closes an open line and forgets the report. They share this state under one mutex,
 * and `now` must never run backwards, since the differences are unsigned.
 */
#include "host/progress_lines.h"

#include "host/run_json.h"

#include <cstdio>

namespace Host {

// Rounds down to whole seconds: 59999 gives "0:59", 3661000 gives "1:01:01".
std::string Duration(uint64_t milliseconds) {
    const uint64_t seconds = milliseconds / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof(text), "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

ProgressLines::ProgressLines(int descriptor, bool terminal) : descriptor_(descriptor), terminal_(terminal) {}

std::string ProgressLines::Text(const Outcome::Progress& progress, uint64_t extra) const {
    const std::string name = "processor " + progress.product + " (" + progress.place + ")";
    if (progress.event == Outcome::Progress::Event::Waiting) {
        return "vaskflash-host: " + name + " not found again after its flash: waiting for it to come back, " +
               std::to_string((progress.milliseconds + extra) / 1000) + " s of " + std::to_string(progress.bound / 1000) +
               " s";
    }
    // Rounded down, so 999 of 1000 shows 99% and 100% waits for the last byte; a total of 0 must
    // not divide.
    const unsigned percent =
        progress.total == 0 ? 0 : static_cast<unsigned>(progress.sent * 100 / progress.total);
    std::string text = "vaskflash-host: flashing " + name + ": " + std::to_string(progress.sent) + " of " +
                       std::to_string(progress.total) + " bytes (" + std::to_string(percent) + "%), " +
                       Duration(progress.milliseconds + extra) + " since its download began";
    if (extra != 0 && progress.chunkOutstanding) {
        text += ", a chunk outstanding for " + Duration(extra);
    }
    return text;
}

// Call with lock_ held: open_ records whether the cursor still stands on an unfinished line.
void ProgressLines::Say(const std::string& text, bool inPlace) {
    std::string out;
    if (inPlace) {
        // Returns to the first column and erases the line, so a shorter text leaves no tail of a
        // longer one.
        out = "\r\033[K" + text;
        open_ = true;
    } else {
        out = (open_ ? "\n" : "") + text + "\n";
        open_ = false;
    }
    WriteAll(descriptor_, out);
}

void ProgressLines::Take(const Outcome::Progress& progress, uint64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string key = progress.product + "\n" + progress.place;
    const bool another = !have_ || key != key_ || progress.event != last_.event;
    const bool whole = progress.event == Outcome::Progress::Event::Download && progress.total != 0 &&
                       progress.sent == progress.total && !progress.chunkOutstanding;
    if (another) {
        // Below quarter 0, so a new download's first report is printed even at 0 bytes.
        quarter_ = -1;
        if (open_) {
            WriteAll(descriptor_, std::string("\n"));
            open_ = false;
        }
    }
    key_ = key;
    last_ = progress;
    have_ = true;
    // When the report came, unlike saidAt_, when a line was last written.
    lastAt_ = now;
    if (terminal_) {
        if (another || whole || now - saidAt_ >= kRedrawMilliseconds) {
            Say(Text(progress, 0), true);
            saidAt_ = now;
        }
        if (whole && open_) {
            WriteAll(descriptor_, std::string("\n"));
            open_ = false;
        }
        return;
    }
    if (progress.event == Outcome::Progress::Event::Waiting) {
        if (another || now - saidAt_ >= kStillMilliseconds) {
            Say(Text(progress, 0), false);
            saidAt_ = now;
        }
        return;
    }
    // 600 of 1000 bytes gives quarter 2; only a rise prints, so a jump from 0 to 2 gives one line.
    const int quarter = progress.total == 0 ? 0 : static_cast<int>(progress.sent * 4 / progress.total);
    if (quarter > quarter_) {
        Say(Text(progress, 0), false);
        saidAt_ = now;
        quarter_ = quarter;
    }
}

void ProgressLines::Tick(uint64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    const bool still = have_ && (last_.event == Outcome::Progress::Event::Waiting || last_.chunkOutstanding);
    if (!still || (terminal_ && now - saidAt_ < 1000)) {
        return;
    }
    if (terminal_) {
        // A report of 2000 ms taken at 5000 and repeated at 8000 shows 5 seconds.
        Say(Text(last_, now - lastAt_), true);
        saidAt_ = now;
    } else if (now - saidAt_ >= kStillMilliseconds) {
        Say(Text(last_, now - lastAt_), false);
        saidAt_ = now;
    }
}

void ProgressLines::End() {
    std::lock_guard<std::mutex> hold(lock_);
    if (open_) {
        WriteAll(descriptor_, std::string("\n"));
        open_ = false;
    }
    // Silences Tick until the next Take, which then counts as a new line.
    have_ = false;
}

} // namespace Host
