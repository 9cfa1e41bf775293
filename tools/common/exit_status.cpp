/*
 * Holds the exit-status section of the help as one literal; the codes are typed into the text
 * rather than taken from the header's constants, so a change to either must be made in both.
 */
#include "common/exit_status.h"

namespace calicenter {

QString exitStatusHelp() {
    // The pieces join at compile time, so each carries its own line break. 130 and 143 follow the
    // shell's 128 plus signal number: 2 for SIGINT, 15 for SIGTERM.
    return QStringLiteral(
        "Exit status:\n"
        "  0  the run answered true and every requested output was written\n"
        "  1  the run answered false (the JSON says why)\n"
        "  2  refused before the run: bad usage, unreadable or malformed input, an output that\n"
        "     cannot be written as asked, a module that cannot be loaded, an exception the module\n"
        "     let through; one line on standard error, nothing on standard output, no file\n"
        "     created or changed\n"
        "  3  the run answered true but a requested output was not written; one line on standard\n"
        "     error for each, the other outputs written whole, the JSON on standard output\n"
        "  4  a requested measurement found nothing: --refine found no circle near the mark (the\n"
        "     JSON holds \"refined\": null and \"refineError\"), or --find proposed none (the module\n"
        "     is not run); the reason on one line on standard error, the JSON on standard output\n"
        "  130, 143  many frames stopped by SIGINT or SIGTERM: the frames done are reported, the\n"
        "     table and the plot written for them\n");
}

}  // namespace calicenter
