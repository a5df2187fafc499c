#include "support/failing_output.h"

#include "core/environment.h"

namespace kr::test {

namespace {

FailingOutput *state_of(FileObject *f) { return *static_cast<FailingOutput **>(fobj_extra(f)); }

int32_t failing_write(FileObject *f, const void *source, int32_t count) {
    FailingOutput &s = *state_of(f);
    if (++s.writes == s.fail_at) {
        f->error_bits |= kFileErrorWrite;
        return 0;
    }
    s.bytes.append(static_cast<const char *>(source), static_cast<size_t>(count));
    return count;
}

int32_t failing_putc(int byte, FileObject *f) {
    const unsigned char b = static_cast<unsigned char>(byte);
    return failing_write(f, &b, 1) == 1 ? b : -1;
}

int64_t failing_tell64(FileObject *f) { return static_cast<int64_t>(state_of(f)->bytes.size()); }
int32_t failing_tell(FileObject *f) { return static_cast<int32_t>(failing_tell64(f)); }

constexpr FileOps kFailingOps = {
    nullptr, nullptr, failing_tell, nullptr, failing_putc, failing_write, nullptr, failing_tell64, failing_tell64,
    nullptr, nullptr,
};

}  // namespace

FileObject *open_failing_output(FailingOutput *state, const char *name) {
    FileObject *f = fobj_alloc(kFileKindMemoryFile, &kFailingOps, name, sizeof(FailingOutput *));
    if (f != nullptr) *static_cast<FailingOutput **>(fobj_extra(f)) = state;
    return f;
}

void replace_output_file(Environment *env, FailingOutput *state) {
    TransferState &t = env->transfer;
    fobj_close(t.output_file);
    t.output_file = open_failing_output(state, t.output_path);
}

}  // namespace kr::test
