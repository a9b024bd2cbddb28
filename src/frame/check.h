// The structural check's report: each format's check hands its problems to
// it, and it passes them on to the caller's function, counting them. The
// problem names are stable (the documentation lists them); a check never stops
// at its first problem but only when the caller asks.
#pragma once
#include <cstdint>

#include "lum.h"

namespace lum {

struct lum_file;

class check_report {
public:
    check_report(lum_problem_fn fn, void *context, lum_check_summary *summary)
        : fn_(fn), context_(context), summary_(summary) {}

    // One problem, its detail formatted as printf does. False once the
    // caller has asked to stop: the check returns at once then.
    bool add(uint32_t page, int32_t severity, const char *name, uint64_t offset,
             const char *format, ...) __attribute__((format(printf, 6, 7)));
    bool stopped() const { return summary_->stopped != 0; }
    void set_pages(uint32_t pages) { summary_->pages = pages; }
    lum_check_summary &summary() { return *summary_; }
    // The format's check asks the frame to open the file and describe every
    // page too, for a shape its own walk does not follow to the end.
    void want_reading() { reading_ = true; }
    bool reading_wanted() const { return reading_; }

private:
    lum_problem_fn fn_;
    void *context_;
    lum_check_summary *summary_;
    bool reading_ = false;
};

}  // namespace lum
