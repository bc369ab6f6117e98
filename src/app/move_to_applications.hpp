#pragma once
// Launch housekeeping: the program works only from an Applications folder.
// Started from a mounted disk image or from a translocated location, it offers
// to move itself, copies its bundle into the system's Applications folder (or
// the user's own), opens the copy as a new instance, ejects the disk image it
// came from, and quits.
//
// The copy never leaves the user without an installed program: it is made in
// a hidden sibling of the destination first and takes the place of an older
// copy by a rename only once it is complete.

#include <filesystem>
#include <optional>
#include <string>

namespace quor::app {

// True when the launch must stop here: a relaunch is under way or the program
// is quitting. False to go on launching where it is.
bool offerMoveToApplications();

// Copies the bundle into the first target folder that takes it; the
// destination, or none when no folder worked (each failure is logged).
std::optional<std::filesystem::path> copyToApplications(const std::filesystem::path& source);

// The completion of opening the copy: logs a failure, then ejects the disk
// image (when the program came from one) and quits, on the main thread.
void relaunchFromApplications(const std::optional<std::string>& error, bool cameFromDiskImage,
                              const std::filesystem::path& source);

// Ejects the image the bundle sits at the root of; a bundle in a subfolder of
// an image leaves it mounted. Does not wait, and ignores the outcome.
void detachDiskImage(const std::filesystem::path& source);

}  // namespace quor::app
