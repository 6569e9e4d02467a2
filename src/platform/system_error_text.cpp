/*
 * Turns errno values into the program's own Chinese phrases for common file, permission and
 * resource failures, and falls back to the C library's strerror text for any other code.
 */
#include "platform/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace varnel {

std::string systemErrorText(int err) {
    switch (err) {
        case ENOENT: return "文件或文件夹不存在";
        case ENOTDIR: return "路径中有一项不是文件夹";
        // EACCES and EPERM share one text; EMFILE and ENFILE (the per-process and system-wide
        // limits) share another.
        case EACCES:
        case EPERM: return "没有权限";
        case EROFS: return "磁盘是只读的";
        case ENOSPC: return "磁盘已满";
        case EDQUOT: return "超出了磁盘配额";
        case EISDIR: return "这是一个文件夹";
        case EEXIST: return "已经存在";
        case ENAMETOOLONG: return "名字太长";
        case ELOOP: return "符号链接的层数太多";
        case EIO: return "读写出错";
        case EFBIG: return "文件太大";
        case EMFILE:
        case ENFILE: return "打开的文件太多";
        case EBUSY: return "正被占用";
        case EXDEV: return "不能跨磁盘移动";
        case ETXTBSY: return "文件正在运行";
        case ENOMEM: return "内存不足";
        // The strerror text is copied into the returned string at once, because a later strerror
        // call may overwrite its buffer.
        default: return std::strerror(err);
    }
}

}  // namespace varnel
