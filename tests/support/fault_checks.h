// What a run with one failing call of the system may give, held against the same run
// without faults: the checks of the in-process fault loop (tests/seam) and of the
// run's fuzzer, over the kinds of failure each class of call can meet.
//
// Whatever fails, the run must return 0 or 9 and print nothing on standard error, nor
// any line but its own, each with its line break. Status 0 only with the export and the
// console of the run without faults, or, where a call failed for a file that is not
// there or may not be read, after one "Cannot open" of a security's F<n>.DAT or F<n>.DOP
// (put in, or in place of the one of the security's other file), with one that lacks
// only that security's quote lines; where the only call that failed declined a hint or
// was a read cut short, exactly that run. A lost console line: status 9, and only that
// line lost; a console whose reader is gone: the status and the export of the run
// without faults. Status 9 only after one of its error lines. Never an export line
// that the run without faults does not write (where that run walked every security);
// after a refused write an export that is a byte prefix of that run's; where a write or
// the close of the export itself fails, status 9 and "Cannot write tickdump.exp". The
// earlier export (or its absence) stays as it was where the run announced no security
// the run without faults announced (but where there was none, a file the open created
// may stay, empty), and is never left partly replaced. Every handle the run opens it
// closes, every thread it starts it joins. The checks go by bytes where issue names may
// hold line feeds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system.h"
#include "support/failing_system.h"

namespace test_support {

// A kind of failure of a class of calls.
struct fault_kind {
    call_class what;
    platform::outcome kind;
    unsigned spare = 0; // spare_descriptors: how many it tells

    // The fault of this kind at the k-th call of its class.
    fault at(unsigned long k) const { return fault{what, k, kind, spare}; }
};

// Every kind the checks know, each class with every failure it can meet.
std::span<const fault_kind> fault_kinds();

// "open_to_read/not_there", "spare_descriptors/spare 1", "read/short".
std::string describe(const fault_kind& kind);

// What a run gave.
struct run_outcome {
    int status = -1;
    std::string output;                  // standard output, as the failing system captured it
    std::string error;                   // standard error
    std::optional<std::string> exported; // nullopt: no export file
    call_report report;
};

// The same run without faults, and what the export was before either run.
struct clean_run {
    std::string directory; // as the run was given it, the prefix of its paths
    int status = 0;
    std::string output;
    std::optional<std::string> exported;
    std::optional<std::string> earlier_export;
    // Whether an issue name or a symbol of the master holds a line feed, which breaks
    // the console's and the export's lines apart (the fuzzer's may, the loop's do not).
    bool names_hold_line_breaks = false;
};

// What is wrong with `run`, of one failure of `kind`, held against `clean`; nothing
// where all is well.
std::vector<std::string> problems_of(const run_outcome& run, const fault_kind& kind, const clean_run& clean);

// Whether a failing call of `kind` concerned the export's own handle in `run`: its
// write or its close.
bool failed_on_the_export(const run_outcome& run, const fault_kind& kind);

} // namespace test_support
