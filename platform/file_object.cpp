/*
 * Gives one interface to plain files, the process's standard streams, caller-owned memory buffers
 * and files kept in the memory file store. Opening an object chooses its FileOps table, and the
 * general operations call through that table or compare its address where a kind needs its own
 * handling. The read and write pointers form a window through which bytes move without a slot
 * call, so code that needs the true position must first count how far the window was used.
 * Failures gather in error_bits beside the return values. Object, name and plain-file buffer share
 * one allocation, which fobj_close releases.
 */
#include "platform/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/environment.h"
#include "core/output_staging.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "platform/memfile.h"

namespace kr {

namespace {

// ---- Allocation -----------------------------------------------------------------------------------

constexpr size_t kAlign = 16;

// The mask works because kAlign is a power of two: 16 stays 16 and 17 becomes 32.
size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// A 15-character name takes 16 bytes with its ending zero, a 16-character one takes 32. fobj_alloc
// and fobj_extra must both use this figure, because it decides where the extra bytes begin.
size_t name_room(const char *name) { return round_up(std::strlen(name) + 1); }

// ---- Plain files ----------------------------------------------------------------------------------
//
// The object buffers for itself over the descriptor: one block of capacity bytes behind a spare
// byte for a pushed-back character. In the reading state the window read_pos..read_end holds
// bytes of the file that start at buffer_offset; in the writing state buffer[1]..write_pos holds
// bytes still to be written at buffer_offset. The descriptor's own offset is buffer_offset plus
// the bytes filled (reading) or buffer_offset (idle and writing), so every position is known
// without asking the system.

constexpr uint32_t kReadable = 1, kWritable = 2, kAppend = 4, kSeekable = 8;
// An object reads or writes, never both at once. Changing direction goes through plain_to_idle,
// which settles the descriptor's offset before the other window opens.
constexpr uint32_t kIdle = 0, kReading = 1, kWriting = 2;
// This is 16 MiB. Regular files up to this size get no progress block from attach_progress.
constexpr int64_t kProgressSizeLimit = 16777216;
constexpr int32_t kMinimumBlock = 131072;

unsigned char *data_start(FileObject *f) { return f->plain.buffer + 1; }

// The position the caller sees, not the descriptor's. With buffer_offset 4096 and ten bytes taken
// from the window it is 4106. After a byte was pushed back into the spare place, read_pos lies
// before data_start and the result is one less than buffer_offset.
int64_t plain_position(FileObject *f) {
    PlainFileState &p = f->plain;
    if (p.state == kReading) return p.buffer_offset + (f->read_pos - data_start(f));
    if (p.state == kWriting) return p.buffer_offset + (f->write_pos - data_start(f));
    return p.buffer_offset;
}

void close_windows(FileObject *f) {
    f->read_pos = f->read_end = f->read_limit = nullptr;
    f->write_pos = f->write_end = nullptr;
}

// Reads until count bytes arrived, the file ended or an error occurred.
int64_t read_fully(int fd, unsigned char *destination, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, destination + done, static_cast<size_t>(count - done));
        // A signal that arrives before any byte was moved is no failure, so the same request is
        // made again.
        if (n < 0 && errno == EINTR) continue;
        // The end of the file and a read error both stop the loop; the caller learns of either
        // only through the short count.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t write_fully(int fd, const unsigned char *source, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, source + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // Bytes already accepted stay counted, so the caller can advance its offset by exactly
        // what reached the file.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Writes the bytes waiting in the buffer. False (with the write bit) when some were not written;
// they are dropped, since retrying a failed device would only repeat the failure.
bool plain_flush(FileObject *f) {
    PlainFileState &p = f->plain;
    if (p.state != kWriting) return true;
    int64_t pending = f->write_pos - data_start(f);
    int64_t written = write_fully(p.fd, data_start(f), pending);
    f->write_pos = data_start(f);
    // In append mode the system puts the bytes at the file's current end, which another writer may
    // have moved, so the new offset is asked for rather than added up.
    if (p.mode_flags & kAppend) {
        off_t at = ::lseek(p.fd, 0, SEEK_CUR);
        p.buffer_offset = at >= 0 ? at : p.buffer_offset + written;
    } else {
        p.buffer_offset += written;
    }
    if (written < pending) {
        f->error_bits |= kFileErrorWrite;
        f->write_end = f->write_pos;  // the window stays shut until a seek clears the bit
        return false;
    }
    return true;
}

// Leaves the reading or writing state with the descriptor at the logical position.
bool plain_to_idle(FileObject *f) {
    PlainFileState &p = f->plain;
    bool ok = true;
    if (p.state == kWriting) {
        ok = plain_flush(f);
    } else if (p.state == kReading) {
        int64_t logical = plain_position(f);
        int64_t descriptor_at = p.buffer_offset + (f->read_end - data_start(f));
        // The descriptor has usually run ahead of the caller. With 4096 bytes buffered from offset
        // 0 and 100 of them read, it stands at 4096 and is moved back to 100, so that a following
        // write lands where reading stopped.
        if (logical != descriptor_at) {
            if ((p.mode_flags & kSeekable) && ::lseek(p.fd, logical, SEEK_SET) == logical) {
                p.buffer_offset = logical;
            } else {
                p.buffer_offset = descriptor_at;  // a pipe cannot give back what was buffered
                ok = false;
            }
        } else {
            p.buffer_offset = logical;
        }
    }
    // Done on failure too, so no window is left pointing at bytes that belong to an earlier
    // offset.
    p.state = kIdle;
    close_windows(f);
    return ok;
}

// Progress counts every read call, so such objects keep fobj_read out of the window.
void set_read_window(FileObject *f, const unsigned char *pos, const unsigned char *end) {
    f->read_pos = pos;
    f->read_end = end;
    // read_pos never lies before plain.buffer, so this limit leaves nothing that could be taken
    // without a slot call.
    f->read_limit = f->progress.flag ? f->plain.buffer : end;
}

bool plain_begin_read(FileObject *f) {
    PlainFileState &p = f->plain;
    if (!(p.mode_flags & kReadable)) return false;
    if (p.state == kReading) return true;
    if (!plain_to_idle(f)) return false;
    p.state = kReading;
    // The window starts empty. Changing direction therefore reads nothing by itself; the first
    // plain_refill or direct read does.
    set_read_window(f, data_start(f), data_start(f));
    return true;
}

// Refills an empty read window; answers the bytes now in it.
int64_t plain_refill(FileObject *f) {
    PlainFileState &p = f->plain;
    // The block in the buffer is used up, so the offset moves past all of it: 131072 bytes filled
    // at offset 0 make the next block start at 131072. Unread bytes would be lost here, hence the
    // empty window as a precondition.
    p.buffer_offset += f->read_end - data_start(f);
    int64_t n = 0;
    for (;;) {
        ssize_t r = ::read(p.fd, data_start(f), static_cast<size_t>(p.capacity));
        if (r < 0 && errno == EINTR) continue;
        // An error counts as zero bytes, so callers treat it like the end of the file.
        n = r > 0 ? r : 0;
        break;
    }
    set_read_window(f, data_start(f), data_start(f) + n);
    return n;
}

bool plain_begin_write(FileObject *f) {
    PlainFileState &p = f->plain;
    if (!(p.mode_flags & kWritable)) return false;
    if (p.state == kWriting) return true;
    if (!plain_to_idle(f)) return false;
    p.state = kWriting;
    f->write_pos = data_start(f);
    // While the write bit is set the window opens without room, which keeps new bytes out of the
    // buffer after an earlier loss.
    f->write_end = (f->error_bits & kFileErrorWrite) ? f->write_pos : data_start(f) + p.capacity;
    return true;
}

void plain_feed_progress(FileObject *f, int32_t count) {
    if (f->progress.flag) fobj_progress_add(f, count);
}

// Serves plain_read and plain_read_raw, which differ only in set_bits: the raw form reports a
// short read through its count alone and leaves error_bits as they were.
int32_t plain_read_impl(FileObject *f, void *destination, int32_t count, bool set_bits) {
    if (count < 1) return 0;
    // Counts the bytes asked for, before any are read, so a request cut short by the end of the
    // file still adds its full size.
    plain_feed_progress(f, count);
    if (!plain_begin_read(f)) {
        if (set_bits) f->error_bits |= kFileErrorRead;
        return 0;
    }
    auto *out = static_cast<unsigned char *>(destination);
    // Bytes already in the window go out first; they precede in the file whatever the loop below
    // fetches.
    int64_t done = std::min<int64_t>(f->read_end - f->read_pos, count);
    std::memcpy(out, f->read_pos, static_cast<size_t>(done));
    f->read_pos += done;
    PlainFileState &p = f->plain;
    while (done < count) {
        int64_t rest = count - done;
        // With a capacity of 131072, 1000 bytes in the window and 200000 requested, 1000 are
        // copied and 199000 are read directly. With capacity 0 this branch is taken at once, so
        // plain_refill is never asked to fill an empty buffer.
        if (rest >= p.capacity) {
            // Large requests go straight into the caller's memory.
            p.buffer_offset += f->read_end - data_start(f);
            // The window must be emptied once the offset has moved past it. Otherwise
            // plain_position would add the old fill to the new offset.
            set_read_window(f, data_start(f), data_start(f));
            int64_t n = read_fully(p.fd, out + done, rest);
            p.buffer_offset += n;
            done += n;
            break;
        }
        int64_t n = plain_refill(f);
        if (n == 0) break;
        int64_t take = std::min(n, rest);
        std::memcpy(out + done, f->read_pos, static_cast<size_t>(take));
        f->read_pos += take;
        done += take;
    }
    if (done < count && set_bits) f->error_bits |= kFileErrorRead;
    return static_cast<int32_t>(done);
}

int32_t plain_read(FileObject *f, void *destination, int32_t count) {
    return plain_read_impl(f, destination, count, true);
}

int32_t plain_read_raw(FileObject *f, void *destination, int32_t count) {
    return plain_read_impl(f, destination, count, false);
}

int32_t plain_write(FileObject *f, const void *source, int32_t count) {
    // After a failed write nothing more is accepted until the bit is cleared, so the output does
    // not go on behind a gap.
    if ((f->error_bits & kFileErrorWrite) || count < 1) return 0;
    if (!plain_begin_write(f)) {
        f->error_bits |= kFileErrorWrite;
        return 0;
    }
    auto *in = static_cast<const unsigned char *>(source);
    PlainFileState &p = f->plain;
    if (f->write_end - f->write_pos >= count) {
        std::memcpy(f->write_pos, in, static_cast<size_t>(count));
        f->write_pos += count;
        return count;
    }
    // The waiting bytes precede the new ones in the file, so they must leave before either path
    // below runs.
    if (!plain_flush(f)) return 0;
    // The flush emptied the buffer, so a request smaller than the capacity is sure to fit. Larger
    // ones, and all requests of an unbuffered object, skip the buffer.
    if (count < p.capacity) {
        std::memcpy(f->write_pos, in, static_cast<size_t>(count));
        f->write_pos += count;
        return count;
    }
    int64_t n = write_fully(p.fd, in, count);
    if (p.mode_flags & kAppend) {
        off_t at = ::lseek(p.fd, 0, SEEK_CUR);
        p.buffer_offset = at >= 0 ? at : p.buffer_offset + n;
    } else {
        p.buffer_offset += n;
    }
    if (n < count) {
        f->error_bits |= kFileErrorWrite;
        // No room is left in the window, so later bytes cannot be buffered behind the part that
        // failed.
        f->write_end = f->write_pos;
    }
    return static_cast<int32_t>(n);
}

int32_t plain_getc(FileObject *f) {
    if (f->read_pos < f->read_end) return *f->read_pos++;
    if (plain_begin_read(f)) {
        // An unbuffered object must not use plain_refill: a read of zero bytes would look like the
        // end of the file. It fetches one byte directly and moves the offset itself.
        if (f->plain.capacity > 0) {
            if (plain_refill(f) > 0) return *f->read_pos++;
        } else {
            unsigned char byte;
            if (read_fully(f->plain.fd, &byte, 1) == 1) {
                f->plain.buffer_offset += 1;
                return byte;
            }
        }
    }
    f->error_bits |= kFileErrorGetc;
    return -1;
}

int32_t plain_putc(int byte, FileObject *f) {
    unsigned char b = static_cast<unsigned char>(byte);
    if (plain_begin_write(f)) {
        if (f->write_pos < f->write_end) {
            *f->write_pos++ = b;
            return b;
        }
        // A full window is flushed and the byte tried again. For an unbuffered object the flush
        // succeeds but makes no room, which leads to the direct write below.
        if (plain_flush(f) && f->write_pos < f->write_end) {
            *f->write_pos++ = b;
            return b;
        }
        if (f->plain.capacity == 0 || (f->error_bits & kFileErrorWrite)) {
            // Unbuffered, or after a failed write: one byte straight to the file.
            plain_flush(f);
            if (write_fully(f->plain.fd, &b, 1) == 1) {
                f->plain.buffer_offset += 1;
                return b;
            }
        }
    }
    f->error_bits |= kFileErrorPutc;
    return -1;
}

// Moves the logical position; the new position, or -1. Error bits are the callers' business.
int64_t plain_reposition(FileObject *f, int64_t offset, int whence) {
    PlainFileState &p = f->plain;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    // A target inside the block already read only moves read_pos, without a system call, and this
    // works for pipes too. With 4096 bytes held from offset 8192, targets 8192 to 12288 stay here,
    // the last leaving an empty window. SEEK_END is left out because the file's size has to come
    // from the system.
    if (p.state == kReading && whence != SEEK_END) {
        int64_t here = plain_position(f);
        int64_t target = offset;
        if (whence == SEEK_CUR && __builtin_add_overflow(here, offset, &target)) return -1;
        int64_t filled = f->read_end - data_start(f);
        if (target >= p.buffer_offset && target <= p.buffer_offset + filled) {
            f->read_pos = data_start(f) + (target - p.buffer_offset);
            return target;
        }
    }
    if (whence == SEEK_CUR) {
        // Relative to the logical position, which the descriptor may not share while buffering.
        int64_t here = plain_position(f);
        // The sum is checked because signed overflow is undefined; such a seek fails before
        // anything is flushed or moved.
        if (__builtin_add_overflow(here, offset, &offset)) return -1;
        whence = SEEK_SET;
    }
    // Waiting bytes are written, or the read window given up, before the descriptor moves. Flushed
    // after the lseek, they would land at the new position.
    if (!plain_to_idle(f)) return -1;
    if (!(p.mode_flags & kSeekable)) return -1;
    off_t at = ::lseek(p.fd, offset, whence);
    if (at < 0) return -1;
    p.buffer_offset = at;
    return at;
}

int32_t plain_seek(FileObject *f, int32_t offset, int whence) {
    if (plain_reposition(f, offset, whence) < 0) {
        // A failed seek leaves exactly the seek bit, keeping the incomplete-output mark and the
        // record of bytes a flush could not write.
        f->error_bits = kFileErrorSeek | (f->error_bits & (kFileIncompleteOutput | kFileErrorWrite));
        return -1;
    }
    // Success forgets earlier failures except the incomplete-output mark. Clearing the write bit
    // lets plain_begin_write open a window with room again.
    f->error_bits &= kFileIncompleteOutput;
    return 0;
}

int32_t plain_tell(FileObject *f) {
    int64_t at = plain_position(f);
    // A position above 2147483647 does not fit the result and is answered as -1; plain_tell64 has
    // no such limit.
    return at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

int64_t plain_seek64(FileObject *f, int64_t offset, int whence) {
    int64_t at = plain_reposition(f, offset, whence);
    // Only adds the seek bit. Unlike plain_seek, this form clears nothing on success, so older
    // error bits stay visible.
    if (at < 0) f->error_bits |= kFileErrorSeek;
    return at;
}

int64_t plain_tell64(FileObject *f) { return plain_position(f); }

int64_t plain_length64(FileObject *f) {
    struct stat st;
    if (::fstat(f->plain.fd, &st) != 0) return -1;
    int64_t size = st.st_size;
    // Bytes still in the buffer count as part of the file: with 1000 bytes on disk and 200 more
    // waiting at its end, the length is 1200.
    if (f->plain.state == kWriting) size = std::max(size, plain_position(f));
    return size;
}

int32_t plain_close(FileObject *f) {
    bool ok = plain_to_idle(f);
    // An earlier write error counts as well. Lost bytes make the close fail even when the last
    // flush had nothing left to do.
    if (f->plain.mode_flags & kWritable) ok = ok && !(f->error_bits & kFileErrorWrite);
    // The result of closing matters only for writable files, where the system may report a delayed
    // write error at this point. With keep_open set the descriptor is left to its owner.
    if (f->plain.fd >= 0 && !f->keep_open && ::close(f->plain.fd) != 0 && (f->plain.mode_flags & kWritable))
        ok = false;
    f->plain.fd = -1;
    if (!ok) f->error_bits |= kFileErrorWrite;
    return ok ? 0 : -1;
}

// The initialisers are positional and must follow the member order of FileOps. The table's address
// also identifies plain files in fobj_flush, fobj_descriptor, fobj_can_read_at and fobj_ungetc.
constexpr FileOps kPlainOps = {plain_read,     plain_seek,   plain_tell,     plain_getc,
                               plain_putc,     plain_write,  plain_seek64,   plain_tell64,
                               plain_length64, plain_read_raw, plain_close};

// ---- The standard streams --------------------------------------------------------------------------
//
// "stdin" and "stdout" stay with the process's stdio streams so that output the host writes
// there itself keeps its order; they are flushed but never closed.

int32_t stdio_read_impl(FileObject *f, void *destination, int32_t count, bool set_bits) {
    if (count < 1) return 0;
    plain_feed_progress(f, count);
    size_t n = std::fread(destination, 1, static_cast<size_t>(count), f->plain.stdio);
    if (n < static_cast<size_t>(count) && set_bits) f->error_bits |= kFileErrorRead;
    return static_cast<int32_t>(n);
}

int32_t stdio_read(FileObject *f, void *d, int32_t c) { return stdio_read_impl(f, d, c, true); }
int32_t stdio_read_raw(FileObject *f, void *d, int32_t c) { return stdio_read_impl(f, d, c, false); }

int32_t stdio_write(FileObject *f, const void *source, int32_t count) {
    // The write bit blocks further output here as it does for plain files.
    if ((f->error_bits & kFileErrorWrite) || count < 1) return 0;
    size_t n = std::fwrite(source, 1, static_cast<size_t>(count), f->plain.stdio);
    if (n < static_cast<size_t>(count)) f->error_bits |= kFileErrorWrite;
    return static_cast<int32_t>(n);
}

int32_t stdio_seek(FileObject *f, int32_t offset, int whence) {
    if (std::fseek(f->plain.stdio, offset, whence) != 0) {
        f->error_bits = kFileErrorSeek | (f->error_bits & kFileIncompleteOutput);
        return -1;
    }
    f->error_bits &= kFileIncompleteOutput;
    return 0;
}

int32_t stdio_tell(FileObject *f) {
    off_t at = ::ftello(f->plain.stdio);
    return at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

int32_t stdio_getc(FileObject *f) {
    int c = std::getc(f->plain.stdio);
    if (c == EOF && (std::feof(f->plain.stdio) || std::ferror(f->plain.stdio))) f->error_bits |= kFileErrorGetc;
    return c;
}

int32_t stdio_putc(int byte, FileObject *f) {
    int c = std::putc(byte, f->plain.stdio);
    if (c == EOF && (std::feof(f->plain.stdio) || std::ferror(f->plain.stdio))) f->error_bits |= kFileErrorPutc;
    return c;
}

int64_t stdio_seek64(FileObject *f, int64_t offset, int whence) {
    if (::fseeko(f->plain.stdio, offset, whence) != 0) {
        f->error_bits |= kFileErrorSeek;
        return -1;
    }
    return ::ftello(f->plain.stdio);
}

int64_t stdio_tell64(FileObject *f) { return ::ftello(f->plain.stdio); }

int64_t stdio_length64(FileObject *f) {
    struct stat st;
    if (::fstat(::fileno(f->plain.stdio), &st) != 0) return -1;
    return st.st_size;
}

// Only flushes. The stream belongs to the process or to the caller of fobj_wrap_stream, and a
// failed flush is the last sign that output was lost.
int32_t stdio_close(FileObject *f) { return std::fflush(f->plain.stdio) == 0 ? 0 : -1; }

constexpr FileOps kStdioOps = {stdio_read,     stdio_seek,     stdio_tell,     stdio_getc,
                               stdio_putc,     stdio_write,    stdio_seek64,   stdio_tell64,
                               stdio_length64, stdio_read_raw, stdio_close};

// ---- Memory buffers ------------------------------------------------------------------------------
//
// The caller's bytes are the read window itself, so reads never leave the buffer and the
// position is always within 0 .. size.

int64_t buffer_position(const FileObject *f) { return f->read_pos - f->buffer_data; }

int32_t buffer_read_impl(FileObject *f, void *destination, int32_t count, bool set_bits) {
    if (count < 1) return 0;
    // A request that is only partly met returns what is left without an error bit: with 10 bytes
    // left and 16 requested the result is 10. The read bit appears only when nothing was left at
    // all.
    int64_t take = std::min<int64_t>(f->read_end - f->read_pos, count);
    if (take == 0) {
        if (set_bits) f->error_bits |= kFileErrorRead;
        return 0;
    }
    std::memcpy(destination, f->read_pos, static_cast<size_t>(take));
    f->read_pos += take;
    return static_cast<int32_t>(take);
}

int32_t buffer_read(FileObject *f, void *d, int32_t c) { return buffer_read_impl(f, d, c, true); }
int32_t buffer_read_raw(FileObject *f, void *d, int32_t c) { return buffer_read_impl(f, d, c, false); }

// Positions outside 0 .. size are refused: the position does not move.
int64_t buffer_reposition(FileObject *f, int64_t offset, int whence) {
    int64_t target;
    if (whence == SEEK_SET) {
        target = offset;
    } else if (whence == SEEK_CUR) {
        if (__builtin_add_overflow(buffer_position(f), offset, &target)) return -1;
    } else {
        target = f->buffer_size;  // any other whence moves to the end; the offset is ignored
    }
    // A target equal to the size is allowed and means the end, where the next read finds nothing.
    if (target < 0 || target > f->buffer_size) return -1;
    f->read_pos = f->buffer_data + target;
    return target;
}

int32_t buffer_seek(FileObject *f, int32_t offset, int whence) {
    if (buffer_reposition(f, offset, whence) < 0) {
        f->error_bits = kFileErrorSeek | (f->error_bits & kFileIncompleteOutput);
        return -1;
    }
    f->error_bits &= kFileIncompleteOutput;
    return 0;
}

int32_t buffer_tell(FileObject *f) {
    int64_t at = buffer_position(f);
    return at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

int32_t buffer_getc(FileObject *f) {
    if (f->read_pos < f->read_end) return *f->read_pos++;
    f->error_bits |= kFileErrorGetc;
    return 255;  // not -1: callers of memory buffers test the getc bit
}

int64_t buffer_seek64(FileObject *f, int64_t offset, int whence) {
    int64_t at = buffer_reposition(f, offset, whence);
    if (at < 0) f->error_bits |= kFileErrorSeek;
    return at;
}

int64_t buffer_tell64(FileObject *f) { return buffer_position(f); }
int64_t buffer_length64(FileObject *f) { return f->buffer_size; }
// The bytes belong to the caller, so there is nothing to release.
int32_t buffer_close(FileObject *) { return 0; }

// The two null entries are putc and write. A memory buffer is read-only, and the slow paths turn
// such calls into error bits.
constexpr FileOps kMemoryBufferOps = {buffer_read,     buffer_seek,     buffer_tell,   buffer_getc,
                                      nullptr,         nullptr,         buffer_seek64, buffer_tell64,
                                      buffer_length64, buffer_read_raw, buffer_close};

// ---- Memory files ---------------------------------------------------------------------------------
//
// Sequential reads and writes go through a window on the block that holds the position; every
// slot first tells the store how far the window was used, so the store's position, size and block
// bookkeeping are exact whenever anything else looks at them.

void mf_sync(FileObject *f) {
    // At most one window is open, and the pointer that is not null tells which. If 40 bytes were
    // taken through it, the store's position moves on by 40. A second call in a row does nothing,
    // because both pointers are null by then.
    if (f->read_pos != nullptr) {
        memfile_advance(f->memfile_store, f->memfile_handle, static_cast<uint32_t>(f->read_pos - f->window_base), false);
    } else if (f->write_pos != nullptr) {
        memfile_advance(f->memfile_store, f->memfile_handle, static_cast<uint32_t>(f->write_pos - f->window_base), true);
    }
    close_windows(f);
    f->window_base = nullptr;
}

void mf_open_window(FileObject *f, bool writing) {
    unsigned char *begin, *end;
    // When the store offers no window the pointers stay null, and the next request simply goes
    // through a slot again.
    if (!memfile_window(f->memfile_store, f->memfile_handle, writing, &begin, &end)) return;
    f->window_base = begin;
    if (writing) {
        f->write_pos = begin;
        f->write_end = end;
    } else {
        f->read_pos = begin;
        f->read_end = f->read_limit = end;
    }
}

int32_t mf_read(FileObject *f, void *destination, int32_t count) {
    // The order matters: the store must know the true position before it reads, and the new window
    // is opened only afterwards so that it starts behind the bytes just delivered.
    mf_sync(f);
    if (count < 1) return 0;
    int32_t n = memfile_read(f->memfile_store, f->memfile_handle, destination, count);
    if (n < count) f->error_bits |= kFileErrorRead;
    mf_open_window(f, false);
    return n;
}

int32_t mf_write(FileObject *f, const void *source, int32_t count) {
    mf_sync(f);
    if (count < 1) return 0;
    memfile_write(f->memfile_store, f->memfile_handle, source, count);
    // The store answers the count asked for even when it ran out of memory; the code tells.
    if (memfile_last_error(f->memfile_store) != 0) {
        f->error_bits |= kFileErrorWrite;
        return 0;
    }
    mf_open_window(f, true);
    return count;
}

int32_t mf_tell(FileObject *f) {
    mf_sync(f);
    return memfile_tell(f->memfile_store, f->memfile_handle);
}

int32_t mf_getc(FileObject *f) {
    mf_sync(f);
    int32_t c = memfile_getc(f->memfile_store, f->memfile_handle);
    // After a failed read no window is opened, so the next call asks the store again.
    if (c < 0) f->error_bits |= kFileErrorGetc;
    else mf_open_window(f, false);
    return c;
}

int32_t mf_putc(int byte, FileObject *f) {
    mf_sync(f);
    int32_t c = memfile_putc(byte, f->memfile_store, f->memfile_handle);
    // The store's error code decides here, as in mf_write, and not the value memfile_putc
    // returned.
    if (memfile_last_error(f->memfile_store) != 0) {
        f->error_bits |= kFileErrorPutc;
        return -1;
    }
    mf_open_window(f, true);
    return c;
}

// The store seeks forward only: a negative offset becomes a seek from the start.
int64_t mf_reposition(FileObject *f, int64_t offset, int whence) {
    mf_sync(f);
    MemoryFileStore *s = f->memfile_store;
    uint32_t h = f->memfile_handle;
    // Offsets that are not negative are handed to the store together with their whence; only
    // negative ones need the conversion further down.
    if (whence == SEEK_SET || offset >= 0) {
        // The store takes 32-bit offsets. A larger one is refused here, since the cast below would
        // silently cut it.
        if (offset < 0 || offset > UINT32_MAX) return -1;
        if (memfile_seek(s, h, static_cast<uint32_t>(offset), whence) != 0) return -1;
        return memfile_tell(s, h);
    }
    if (whence != SEEK_CUR && whence != SEEK_END) return -1;
    // Relative to the end or the position; a target before the start fails without moving.
    int64_t base = whence == SEEK_END ? memfile_size(s, h) : static_cast<int64_t>(memfile_tell(s, h));
    if (base < 0) return -1;
    // In a file of 100 bytes, -10 from the end becomes 90 from the start, while -120 gives -20 and
    // is refused.
    int64_t target = base + offset;
    if (target < 0) return -1;
    if (memfile_seek(s, h, static_cast<uint32_t>(target), SEEK_SET) != 0) return -1;
    return target;
}

int32_t mf_seek(FileObject *f, int32_t offset, int whence) { return mf_reposition(f, offset, whence) < 0 ? -1 : 0; }

int64_t mf_seek64(FileObject *f, int64_t offset, int whence) {
    int64_t at = mf_reposition(f, offset, whence);
    // mf_seek reports a failure by its result alone; this form also leaves the seek bit.
    if (at < 0) f->error_bits |= kFileErrorSeek;
    return at;
}

int64_t mf_tell64(FileObject *f) {
    mf_sync(f);
    return memfile_tell(f->memfile_store, f->memfile_handle);
}

int64_t mf_length64(FileObject *f) {
    mf_sync(f);
    return memfile_size(f->memfile_store, f->memfile_handle);
}

int32_t mf_read_raw(FileObject *f, void *destination, int32_t count) {
    mf_sync(f);
    if (count < 1) return 0;
    int32_t n = memfile_read(f->memfile_store, f->memfile_handle, destination, count);
    mf_open_window(f, false);
    return n;
}

int32_t mf_close(FileObject *f) {
    // The window is dropped without telling the store how far it was used, because the store's
    // file is deleted on the next line.
    close_windows(f);
    memfile_delete(f->memfile_store, f->memfile_handle);
    return 0;
}

constexpr FileOps kMemoryFileOps = {mf_read,  mf_seek,   mf_tell,   mf_getc,     mf_putc,     mf_write,
                                    mf_seek64, mf_tell64, mf_length64, mf_read_raw, mf_close};

// ---- Opening plain files --------------------------------------------------------------------------

// open(2) flags of a C mode text; false for a mode that is not one.
bool parse_mode(const char *mode, int *flags, uint32_t *mode_flags) {
    if (mode == nullptr) return false;
    // The plus may stand anywhere after the first letter, so "r+b" and "rb+" mean the same. A "b"
    // is accepted and has no effect.
    bool plus = std::strchr(mode, '+') != nullptr;
    int access = plus ? O_RDWR : 0;
    uint32_t m = plus ? (kReadable | kWritable) : 0;
    switch (mode[0]) {
        case 'r':
            if (!plus) access = O_RDONLY, m = kReadable;
            break;
        case 'w':
            if (!plus) access = O_WRONLY, m = kWritable;
            access |= O_CREAT | O_TRUNC;
            break;
        case 'a':
            if (!plus) access = O_WRONLY, m = kWritable;
            // O_APPEND makes the system place written bytes at the end of the file whatever the
            // offset, which is why the write paths ask for the offset afterwards.
            access |= O_CREAT | O_APPEND;
            m |= kAppend;
            break;
        default:
            return false;
    }
    if (std::strchr(mode, 'x') != nullptr) access |= O_EXCL;
    *flags = access;
    *mode_flags = m;
    return true;
}

// The size as the 32-bit probe of the first platform saw it: -1 when it cannot be told (pipes,
// devices) or does not fit 31 bits.
int64_t probe_size32(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // A 3 GiB file gives -1 just like a pipe, and attach_progress takes -1 as large enough to
    // report on.
    return st.st_size > INT32_MAX ? -1 : st.st_size;
}

void attach_progress(FileObject *f, Environment *env, int fd) {
    if (env == nullptr) return;
    int64_t size = probe_size32(fd);
    // Small regular files are left without progress, which also keeps their fast read window
    // usable. Pipes, devices and files too large for the probe go on to receive the callback.
    if (size != -1 && size <= kProgressSizeLimit) return;
    const ProgressBlock &source = env->transfer.progress;
    f->progress.callback = source.callback;
    f->progress.flag = source.flag;
    f->progress.threshold = source.threshold;
    // The counters belong to this object and start at zero; only callback, flag and threshold come
    // from the environment.
    f->progress.pending = 0;
    f->progress.total = 0;
}

FileObject *open_standard_stream(Environment *env, const char *path, bool reading) {
    FileObject *f = fobj_alloc(kFileKindPlain, &kStdioOps, path, 0);
    if (f == nullptr) return nullptr;
    f->plain.stdio = reading ? stdin : stdout;
    // Marks the stream as not owned. The close slot chosen above flushes it and leaves it open for
    // the host.
    f->keep_open = 1;
    if (reading) attach_progress(f, env, ::fileno(stdin));
    return f;
}

}  // namespace

// ---- Allocation and closing -------------------------------------------------------------------------

FileObject *fobj_alloc(uint32_t kind, const FileOps *ops, const char *name, size_t extra_bytes) {
    if (name == nullptr) name = "";
    size_t head = round_up(sizeof(FileObject));
    size_t names = name_room(name);
    size_t total;
    // Both sums are checked, since a wrapped total would yield a block too small for the name and
    // the extra bytes.
    if (__builtin_add_overflow(head, names, &total) || __builtin_add_overflow(total, extra_bytes, &total))
        return nullptr;
    // One zeroed block holds the object, then its name, then the extra bytes, with the first two
    // parts rounded to 16. A single free releases everything, and the name needs no owner of its
    // own.
    void *block = std::calloc(1, total);
    if (block == nullptr) return nullptr;
    auto *f = new (block) FileObject();
    char *inline_name = static_cast<char *>(block) + head;
    std::memcpy(inline_name, name, std::strlen(name) + 1);
    f->name = inline_name;
    f->kind = kind;
    f->ops = ops;
    return f;
}

// The place is computed from the length of f->name. The name must therefore stay the one
// fobj_alloc stored: a text of another length would shift the result.
void *fobj_extra(FileObject *f) {
    return reinterpret_cast<char *>(f) + round_up(sizeof(FileObject)) + name_room(f->name);
}

void fobj_free(FileObject *f) {
    if (f == nullptr) return;
    // The object was built by placement new in memory from calloc, so its destructor is called by
    // hand and the block goes back through free, not delete.
    f->~FileObject();
    std::free(f);
}

// The object is freed even when its close slot fails, so the pointer is dead either way and the
// result is the caller's last chance to learn of lost output. Closing null succeeds.
int32_t fobj_close(FileObject *f) {
    if (f == nullptr) return 0;
    int32_t rc = (f->ops != nullptr && f->ops->close != nullptr) ? f->ops->close(f) : 0;
    fobj_free(f);
    return rc;
}

// Hands buffered bytes to the operating system without forcing them onto the disk. The memory
// kinds have nothing to hand over and answer 0; null answers -1.
int32_t fobj_flush(FileObject *f) {
    if (f == nullptr) return -1;
    if (f->ops == &kPlainOps) return plain_flush(f) ? 0 : -1;
    if (f->ops == &kStdioOps) {
        if (std::fflush(f->plain.stdio) == 0) return 0;
        f->error_bits |= kFileErrorWrite;
        return -1;
    }
    return 0;
}

// ---- Opening -----------------------------------------------------------------------------------------

FileObject *fobj_open(Environment *env, const char *path, const char *mode, int32_t buffer_size) {
    if (path == nullptr || mode == nullptr) return nullptr;
    bool reading = mode[0] == 'r';
    // The names "stdin" and "stdout" are compared exactly, so "./stdin" still opens an ordinary
    // file of that name. "r+" counts as reading, "w" and "a" as writing.
    if (reading && std::strcmp(path, "stdin") == 0) return open_standard_stream(env, path, true);
    if (!reading && std::strcmp(path, "stdout") == 0) return open_standard_stream(env, path, false);

    int flags;
    uint32_t mode_flags;
    // Checked before the path is mapped or opened, so a bad mode neither creates nor truncates a
    // file.
    if (!parse_mode(mode, &flags, &mode_flags) || buffer_size < 0) return nullptr;
    // A file the transfer's writer creates goes under a temporary name until the files close; the
    // object keeps the final name for its messages.
    std::string staged;
    const char *name = path;
    if (env != nullptr) {
        const int mapped = staging_map_path(env, path, mode, &staged);
        if (mapped < 0) return nullptr;
        if (mapped > 0) {
            // path now points into staged, which therefore has to live until the file is open.
            path = staged.c_str();
            // With this flag the open fails if the last part of the temporary path is a symbolic
            // link.
            flags |= O_NOFOLLOW;
        }
    }
    int fd = open_utf8(path, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A directory opens for reading here but is no file to read.
        ::close(fd);
        return nullptr;
    }

    // Files only read or only written move in blocks of at least 128 KiB whatever the callers'
    // habitual sizes: fewer system calls, and the same bytes.
    bool one_way = !((mode_flags & kReadable) && (mode_flags & kWritable));
    // A request for 4096 bytes becomes 131072, while 0 stays 0 and means unbuffered. Files open in
    // both directions keep the size the caller chose.
    if (one_way && buffer_size > 0 && buffer_size < kMinimumBlock) buffer_size = kMinimumBlock;
    // The buffer lives in the object's own block, one spare byte in front for a pushed-back byte.
    FileObject *f = fobj_alloc(kFileKindPlain, &kPlainOps, name, static_cast<size_t>(buffer_size) + 1);
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    PlainFileState &p = f->plain;
    p.fd = fd;
    p.buffer = static_cast<unsigned char *>(fobj_extra(f));
    p.capacity = buffer_size;
    p.mode_flags = mode_flags;
    // Finds the starting offset and tests for seeking in one call. It fails on a pipe, which then
    // goes without kSeekable. Append mode starts at the end, so the first reported position is the
    // file's size rather than 0.
    off_t at = ::lseek(fd, 0, (mode_flags & kAppend) ? SEEK_END : SEEK_CUR);
    if (at >= 0) {
        p.mode_flags |= kSeekable;
        p.buffer_offset = at;
    }
    if (reading) attach_progress(f, env, fd);
    return f;
}

// The caller keeps ownership: fobj_close flushes the stream and frees the object, but the stream
// itself stays open. A null name is stored as an empty one.
FileObject *fobj_wrap_stream(FILE *stream, const char *name) {
    if (stream == nullptr) return nullptr;
    FileObject *f = fobj_alloc(kFileKindPlain, &kStdioOps, name, 0);
    if (f == nullptr) return nullptr;
    f->plain.stdio = stream;
    f->keep_open = 1;
    return f;
}

// The bytes are used in place and not copied, so data must outlive the object. Null is accepted
// only together with size 0.
FileObject *fobj_open_memory(Environment *, const void *data, int64_t size, const char *name) {
    if (size < 0 || (data == nullptr && size > 0)) return nullptr;
    FileObject *f = fobj_alloc(kFileKindMemoryBuffer, &kMemoryBufferOps, name, 0);
    if (f == nullptr) return nullptr;
    static const unsigned char kEmpty[1] = {0};
    // An empty buffer points at a static byte, so the pointer arithmetic works without a null
    // check.
    f->buffer_data = size > 0 ? static_cast<const unsigned char *>(data) : kEmpty;
    f->buffer_size = size;
    f->read_pos = f->buffer_data;
    f->read_end = f->read_limit = f->buffer_data + size;
    return f;
}

FileObject *fobj_open_memory_file(Environment *env) {
    if (env == nullptr || env->memory_files == nullptr) return nullptr;
    MemoryFileStore *store = env->memory_files;
    uint32_t handle = memfile_create(store);
    // Handle 0 is taken as a failed creation, whatever the error code says.
    if (memfile_last_error(store) != 0 || handle == 0) return nullptr;
    FileObject *f = fobj_alloc(kFileKindMemoryFile, &kMemoryFileOps, "", 0);
    if (f == nullptr) {
        // No object exists yet that could own the new store file, so it is deleted here or it
        // would stay behind in the store.
        memfile_delete(store, handle);
        return nullptr;
    }
    f->memfile_store = store;
    f->memfile_handle = handle;
    return f;
}

void ole_uninit() {}

// Substorages are not supported: the arguments are ignored and the call fails each time.
int32_t fobj_open_substorage_stub(const char16_t *, void *, void *, void *, void *) { return -1; }

// ---- Operations ------------------------------------------------------------------------------------

void fobj_progress_add(FileObject *f, int32_t count) {
    progress_add(&f->progress, count);
}

int32_t fobj_read_slow(FileObject *f, void *destination, int32_t count) {
    if (count < 1) return 0;
    if (f->ops->read == nullptr) {
        f->error_bits |= kFileErrorRead;
        return 0;
    }
    return f->ops->read(f, destination, count);
}

int32_t fobj_getc_slow(FileObject *f) {
    if (f->ops->getc == nullptr) {
        f->error_bits |= kFileErrorGetc;
        return -1;
    }
    return f->ops->getc(f);
}

int32_t fobj_write_slow(FileObject *f, const void *source, int32_t count) {
    if (count < 1) return 0;
    // Memory buffers have no write slot, so writing to one ends here with the write bit and a
    // count of 0.
    if (f->ops->write == nullptr) {
        f->error_bits |= kFileErrorWrite;
        return 0;
    }
    return f->ops->write(f, source, count);
}

int32_t fobj_putc_slow(int byte, FileObject *f) {
    if (f->ops->putc == nullptr) {
        f->error_bits |= kFileErrorPutc;
        return -1;
    }
    return f->ops->putc(byte, f);
}

int32_t fobj_seek(FileObject *f, int32_t offset, int whence) {
    // A missing slot is reported by the result alone; no error bit is set here.
    if (f->ops->seek == nullptr) return -1;
    return f->ops->seek(f, offset, whence);
}

int32_t fobj_tell(FileObject *f) { return f->ops->tell != nullptr ? f->ops->tell(f) : -1; }

int64_t fobj_seek64(FileObject *f, int64_t offset, int whence) {
    if (f->ops->seek64 == nullptr) return -1;
    return f->ops->seek64(f, offset, whence);
}

int64_t fobj_tell64(FileObject *f) { return f->ops->tell64 != nullptr ? f->ops->tell64(f) : -1; }

int64_t fobj_length64(FileObject *f) { return f->ops->length64 != nullptr ? f->ops->length64(f) : -1; }

int32_t fobj_read_raw(FileObject *f, void *destination, int32_t count) {
    if (count < 1 || f->ops->read_raw == nullptr) return 0;
    return f->ops->read_raw(f, destination, count);
}

// For a plain file the descriptor's own offset can be ahead of the logical position while reading,
// and behind it while written bytes wait. Call fobj_flush before relying on the file's contents
// through the descriptor.
int fobj_descriptor(const FileObject *f) {
    if (f == nullptr) return -1;
    if (f->ops == &kPlainOps) return f->plain.fd;
    if (f->ops == &kStdioOps) return ::fileno(f->plain.stdio);
    return -1;
}

bool fobj_can_read_at(const FileObject *f) {
    if (f == nullptr) return false;
    if (f->kind == kFileKindMemoryBuffer) return f->buffer_data != nullptr || f->buffer_size == 0;
    if (f->ops != &kPlainOps || f->plain.fd < 0) return false;
    struct stat st {};
    // Only regular files qualify: pread needs a file with positions, which a pipe does not have.
    return ::fstat(f->plain.fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Reads at an absolute offset without touching the window, the position or error_bits. Bytes still
// waiting in a write buffer are not seen. Call fobj_can_read_at first, because the descriptor is
// used here without a check. The result is short at the end of the data and -1 on an error.
int64_t fobj_read_at(const FileObject *f, void *destination, int64_t count, int64_t offset) {
    if (count <= 0 || offset < 0) return count == 0 ? 0 : -1;
    if (f->kind == kFileKindMemoryBuffer) {
        // Starting at or past the end is no error and gives 0 bytes, as pread does for a file.
        if (offset >= f->buffer_size) return 0;
        const int64_t n = std::min(count, f->buffer_size - offset);
        std::memcpy(destination, f->buffer_data + offset, static_cast<size_t>(n));
        return n;
    }
    auto *to = static_cast<unsigned char *>(destination);
    int64_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's offset alone, which the buffered position relies on: it
        // assumes that nothing else moves the descriptor.
        const ssize_t n = ::pread(f->plain.fd, to + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// ---- Shared routines ------------------------------------------------------------------------------

void fobj_ungetc(FileObject *f, int byte) {
    if (f->ops == &kStdioOps) {
        std::ungetc(byte, f->plain.stdio);
        return;
    }
    if (f->ops == &kPlainOps) {
        if (byte == EOF) return;
        if (f->plain.state == kReading && f->read_pos > f->plain.buffer) {
            // The byte lands in the buffer (the spare byte in front guarantees room once).
            unsigned char *slot = f->plain.buffer + (f->read_pos - f->plain.buffer) - 1;
            *slot = static_cast<unsigned char>(byte);
            // Stepping back also lowers the logical position by one. From the start of a block the
            // spare byte takes the first pushed-back byte; a second one finds no room and goes to
            // the branch below.
            f->read_pos = slot;
        } else {
            // Here the position moves but the byte is not stored, so it has to be the one just
            // read from the file.
            plain_reposition(f, -1, SEEK_CUR);
        }
        return;
    }
    // The memory kinds also only step back one place; a different byte would not be remembered.
    fobj_seek(f, -1, SEEK_CUR);
}

void fobj_put_newlines(FileObject *f, Environment *env, int n) {
    constexpr int kLineEndSlot = 72 - 48;  // option code 72, line-end: 0 native, 1 win, 2 unix
    // Only the value 2 gives bare line feeds. Both 0 and 1, as well as a null environment, give a
    // carriage return and a line feed.
    bool unix_ends = env != nullptr && static_cast<int32_t>(env->option_slots[kLineEndSlot]) == 2;
    for (int i = 0; i < n; ++i) {
        if (!unix_ends) fobj_putc('\r', f);
        fobj_putc('\n', f);
    }
}

int32_t fobj_write_swapped(FileObject *f, const void *data, int32_t n, int swap) {
    // The bytes are reversed in a copy because data is const: 01 02 03 04 is written as 04 03 02
    // 01. Values of 16 bytes or more are written in the order given even with swap set.
    if (swap && n > 0 && n < 16) {
        unsigned char reversed[16];
        std::memcpy(reversed, data, static_cast<size_t>(n));
        reverse_bytes(reversed, static_cast<size_t>(n));
        return fobj_write(f, reversed, n);
    }
    return fobj_write(f, data, n);
}

int32_t fobj_read_swapped(FileObject *f, void *destination, int32_t n, int swap) {
    int32_t got = fobj_read(f, destination, n);
    // The reversal happens in place and spans n bytes whatever number arrived, so the value means
    // something only if the returned count equals n.
    if (swap && n > 0) reverse_bytes(destination, static_cast<size_t>(n));
    return got;
}

namespace {
constexpr int32_t kCopyBlock = 16384;
}

// Copies from the start of source until a read yields nothing, without knowing the size
// beforehand. Source is left at its end, usually with its read bit set by the last short read.
int32_t fobj_copy_all(FileObject *source, FileObject *destination) {
    unsigned char block[kCopyBlock];
    fobj_seek(source, 0, SEEK_SET);
    for (;;) {
        int32_t n = fobj_read(source, block, kCopyBlock);
        // The end of the source and a failed read both finish the loop here, so 0 speaks only for
        // the destination's side.
        if (n <= 0) return 0;
        fobj_write(destination, block, n);
        // Tests the bits rather than the count written, so a destination that arrives with a bit
        // already set fails after the first block.
        if (destination->error_bits != 0) return -1;
    }
}

// Copies exactly n bytes from the source's current position: 40000 go as 16384, 16384 and 7232.
// With n of zero or less nothing is copied and the result is 0.
int32_t fobj_copy_blocks(FileObject *source, FileObject *destination, int64_t n) {
    unsigned char block[kCopyBlock];
    while (n > 0) {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(n, kCopyBlock));
        // A short block fails the copy before any of it is written, though earlier full blocks
        // have already reached the destination.
        if (fobj_read(source, block, want) != want) return -1;
        fobj_write(destination, block, want);
        if (destination->error_bits != 0) return -1;
        n -= want;
    }
    return 0;
}

// The amount copied is the source's current position, not its length, so the source should stand
// at its end, as it does after being written in sequence. It is put back at the start when the
// copy succeeds.
int32_t fobj_copy_whole(FileObject *source, FileObject *destination) {
    // The 64-bit position where the kind has one, so that sources above 2 GiB copy too.
    int64_t size = source->ops->tell64 != nullptr ? fobj_tell64(source) : fobj_tell(source);
    if (size < 0) return -1;
    // Must come after the position was taken, because that position is the size of the copy.
    fobj_seek(source, 0, SEEK_SET);
    if (fobj_copy_blocks(source, destination, size) != 0) return -1;
    fobj_seek(source, 0, SEEK_SET);
    return 0;
}

}  // namespace kr
