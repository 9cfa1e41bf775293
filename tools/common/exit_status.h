#pragma once

#include <QString>

namespace calicenter {

// What cali-center and the tools built on it answer to the shell. Later tools
// add codes; a code, once given a meaning, keeps it.
constexpr int kExitRunTrue = 0;            // the run answered true, every requested output written
constexpr int kExitRunFalse = 1;           // the run answered false; the JSON says why
constexpr int kExitRefused = 2;            // refused before the run; nothing written
constexpr int kExitOutputNotWritten = 3;   // the run answered true, a requested output is missing
constexpr int kExitNothingFound = 4;       // a requested measurement (--refine, --find) found nothing

// The table above as the help text shows it, one status a line.
QString exitStatusHelp();

}  // namespace calicenter
