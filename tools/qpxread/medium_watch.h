// Keeps watching the disc in a drive while qpxread copies it through the
// library. Each library call opens the drive anew and so never learns of a
// disc changed between two calls; the watch keeps one opening of the drive
// for the whole copy, and the drive tells it of every change since then (an
// emulated drive reports each medium change to every connection that was
// open). A copy is good only when the watch saw the same disc from before
// the first read to after the last.
#pragma once

#include <chrono>
#include <string>

#include "discs/disc_source.h"
#include "discs/drive_opener.h"

namespace qpx::read_tool {

class MediumWatch {
public:
    // Opens the drive and waits up to `patience` for a disc whose table of
    // contents reads; false with a reason in `error` when there is none.
    bool start(char letter, std::chrono::milliseconds patience, std::string& error);

    // True while the drive holds the disc it held at start and has reported
    // no change since; false with a reason once it has.
    bool unchanged(std::string& error);

private:
    cdrom::OpenedDrive drive_;
    cdrom::Toc toc_;
    bool watching_ = false;
};

}  // namespace qpx::read_tool
