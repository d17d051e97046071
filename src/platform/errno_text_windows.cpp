// The Windows C runtimes word their error numbers differently ("Filename too
// long", "Not enough space"), and std::system_category takes the numbers for
// Windows error codes; the texts are therefore kept here, as on Linux.
#include <cerrno>
#include <string>

#include "platform/errno_text.h"

namespace arvelin::detail {

// Selects by macro name rather than by number, so the text stays right where the runtime numbers
// an error differently from Linux. Each text is a fixed literal, independent of the locale and of
// the runtime's own message table.
std::string errno_text(int err) {
  switch (err) {
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case ESRCH:
      return "No such process";
    case EINTR:
      return "Interrupted system call";
    case EIO:
      return "Input/output error";
    case ENXIO:
      return "No such device or address";
    case E2BIG:
      return "Argument list too long";
    case ENOEXEC:
      return "Exec format error";
    case EBADF:
      return "Bad file descriptor";
    case ECHILD:
      return "No child processes";
    // Labels must differ in value: adding a second macro that this runtime defines to the same
    // number as one listed here would be a duplicate case and not compile.
    case EAGAIN:
      return "Resource temporarily unavailable";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EFAULT:
      return "Bad address";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENODEV:
      return "No such device";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case ENFILE:
      return "Too many open files in system";
    case EMFILE:
      return "Too many open files";
    case ENOTTY:
      return "Inappropriate ioctl for device";
    case EFBIG:
      return "File too large";
    case ENOSPC:
      return "No space left on device";
    case ESPIPE:
      return "Illegal seek";
    case EROFS:
      return "Read-only file system";
    case EMLINK:
      return "Too many links";
    case EPIPE:
      return "Broken pipe";
    case EDOM:
      return "Numerical argument out of domain";
    case ERANGE:
      return "Numerical result out of range";
    // Up to ERANGE (34) the numbers agree with Linux; from here on they part. EDEADLK is 36 in the
    // Windows runtime and 35 on Linux, ENAMETOOLONG 38 and 36, EILSEQ 42 and 84.
    case EDEADLK:
      return "Resource deadlock avoided";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOLCK:
      return "No locks available";
    case ENOSYS:
      return "Function not implemented";
    case ENOTEMPTY:
      return "Directory not empty";
    case EILSEQ:
      return "Invalid or incomplete multibyte or wide character";
    default:
      // Any number without a case above, negative ones included, keeps its decimal value in the
      // text: -1 gives "Unknown error -1".
      return "Unknown error " + std::to_string(err);
  }
}

}  // namespace arvelin::detail
