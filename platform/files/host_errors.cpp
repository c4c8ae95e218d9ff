/*
 * Translates errno values into last-error codes and keeps, per thread, the latest pair of code and
 * errno. The translation merges several host errors into one code, so the pair is what lets
 * hostErrorBehind recover the exact cause. It answers only for the remembered code.
 */
#include "platform/files/host_errors.h"

#include <cerrno>

namespace platform::files {
namespace {

// The last error that came from a host error, and that host error.
thread_local DWORD hostErrorCode = ERROR_SUCCESS;
thread_local int hostErrorNumber = 0;

}  // namespace

DWORD win32ErrorFromErrno(int hostError) {
    switch (hostError) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
        case EFAULT:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
        case EILSEQ:
            return ERROR_INVALID_NAME;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return ERROR_GEN_FAILURE;
    }
}

void setLastErrorFromErrno(int hostError) {
    const DWORD code = win32ErrorFromErrno(hostError);
    hostErrorCode = code;
    hostErrorNumber = hostError;
    SetLastError(code);
}

void setLastErrorWithoutHostError(DWORD code) {
    // The same code may now have another cause. After EINVAL, a null path also reports
    // ERROR_INVALID_PARAMETER, and without this reset hostErrorBehind would still answer EINVAL.
    if (code == hostErrorCode) hostErrorNumber = 0;
    SetLastError(code);
}

int hostErrorBehind(DWORD code) {
    return code == hostErrorCode ? hostErrorNumber : 0;
}

}  // namespace platform::files
