// SPDX-License-Identifier: GPL-3.0-or-later
// File names of the frames of a sequence.
#pragma once

#include <string>

struct GrabParams;

// Folder (trailing separators removed), one separator, prefix, then "F" and the filter's name
// (when there is one; characters a file name cannot hold become '_'), "D" and the date, "T" and
// the time, "S" and seqStart + seqCounter, each when its switch is on, and ".FIT". Date and
// time come from the GPS open time (UTC) when there is one, else from startTime in local time.
std::string BuildSequenceFileName(const GrabParams& block);

// The sequence settings' section and the key of the number the next sequence starts from.
inline constexpr char kSequenceSection[] = "Sequence";
inline constexpr char kSequenceStartKey[] = "StartSeqNum";
