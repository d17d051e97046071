#pragma once

namespace arvelin::tool {

// Makes SIGINT, SIGTERM and SIGHUP first remove the temporary files of the
// documents being written and erase the progress line, then end the program
// by the same signal, as it would have ended without this. A signal that was
// ignored when the program started stays ignored. SIGXFSZ is ignored, so that
// a write past the file size limit fails as a write.
void cleanUpOnInterrupt();

}  // namespace arvelin::tool
