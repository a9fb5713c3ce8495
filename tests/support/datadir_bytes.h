// The bytes of data directory files and of export lines as strings, for tests that build
// their files and expected exports by concatenation.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datadir_writer.h"

namespace test_support {

// `bytes` as a string.
std::string as_string(std::span<const unsigned char> bytes);

// The four MBF bytes of `value`; throws std::domain_error where MBF cannot hold it.
std::string mbf(float value);

// A price record of `values`, each as its MBF bytes, in order.
std::string mbf_record(const std::vector<float>& values);

// A master file: the header record, then `records` in order.
std::string master_file(const std::vector<datadir::master_record>& records);

// `text` as the export file holds it: every LF byte written as CR LF, nothing else changed.
std::string line_breaks_translated(std::string_view text);

// A security's heading lines in the export, "S <issue name>" and "T <symbol>", each
// ended by CR LF and with every LF inside the texts written as CR LF.
std::string heading_lines(std::string_view issue_name, std::string_view symbol);

} // namespace test_support
