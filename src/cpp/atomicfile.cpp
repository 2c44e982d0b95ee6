/*
 * Writes a Python str to a file so that the target holds either its old contents or the complete
 * new text. The text goes, as UTF-8, into a freshly created temporary file in the target's
 * directory and is renamed over the target only in commit(). AtomicTextFile gathers output in a 64
 * KiB buffer and releases the GIL around each write. Type, encoding, write, close and rename
 * failures, and destruction without commit, all go through discard(), which closes and unlinks the
 * temporary file. write_text_atomic is the one-shot path: construct, write, commit.
 */
#include "zelto/atomicfile.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace zelto {

namespace {

constexpr size_t kBufferSize = 1 << 16;
// Code points encoded at a time from a non-ASCII str.
constexpr Py_ssize_t kSlice = 1 << 16;
// Room left for the temporary name's prefix and suffix within a file name.
constexpr size_t kMaxBaseInTempName = 200;

// Returns 12 hex digits: 64 random bits, or if getrandom cannot fill them without blocking, the
// clock mixed with the process id, XORed with a process-wide counter that changes on every call,
// then cut to the first 12 of the 16 digits.
std::string random_suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
        r = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(getpid()) << 32);
    r ^= counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(r));
    return std::string(text, 12);
}

} // namespace

// Converts a str or path-like object to its filesystem bytes; owned releases the bytes object once
// they are copied into the string.
std::string fsencode(py::handle path) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &bytes))
        throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

// errno is set so that PyErr_SetFromErrnoWithFilenameObject picks the matching OSError subclass,
// for example FileNotFoundError for ENOENT, naming path; the function always throws.
void raise_os_error(int err, py::handle path) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

AtomicTextFile::AtomicTextFile(py::handle path)
    : path_(py::reinterpret_borrow<py::object>(path)), target_(fsencode(path)) {
    // An empty path names no file to replace, so it is reported as ENOENT.
    if (target_.empty())
        raise_os_error(ENOENT, path_);
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A 300-byte base keeps its first 200 bytes, so the temporary name is at most 1 + 200 + 1 + 12
    // + 4 = 218 bytes.
    if (base.size() > kMaxBaseInTempName)
        base.resize(kMaxBaseInTempName);
    // 0666 through the umask, exactly as a plainly created file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = dir + "." + base + "." + random_suffix() + ".tmp";
        // O_EXCL makes creation fail with EEXIST when the name is taken, so an existing file is
        // never reused; up to 100 names are tried, and any other error ends the loop at once.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            buffer_.reserve(kBufferSize);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    // errno is captured first; temp_ is emptied because no file was created, so discard() must not
    // unlink that name.
    int err = errno;
    temp_.clear();
    raise_os_error(err, path_);
}

AtomicTextFile::~AtomicTextFile() {
    discard();
}

// Each step checks and resets its own state, so repeated calls are harmless; after commit it
// unlinks nothing, since commit empties temp_.
void AtomicTextFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    buffer_.clear();
}

void AtomicTextFile::fail(int err) {
    discard();
    raise_os_error(err, path_);
}

// Loops because write may store fewer bytes than asked. An EINTR retries after Python signal
// handlers run; if a handler raises, the temporary file is dropped and that exception propagates.
void AtomicTextFile::write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n;
        {
            py::gil_scoped_release nogil;
            n = ::write(fd_, data, size);
        }
        if (n < 0) {
            int err = errno;
            if (err == EINTR) {
                if (PyErr_CheckSignals() < 0) {
                    discard();
                    throw py::error_already_set();
                }
                continue;
            }
            fail(err);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void AtomicTextFile::flush() {
    if (!buffer_.empty()) {
        write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void AtomicTextFile::write_utf8(std::string_view bytes) {
    if (fd_ < 0)
        throw py::value_error("write to a closed file");
    // With 60000 bytes buffered, 3000 more fit (63000 <= 65536) and are only appended; 10000 more
    // force a flush and are then buffered; a piece of 65536 bytes or more is written directly
    // without copying.
    if (buffer_.size() + bytes.size() <= kBufferSize) {
        buffer_.append(bytes);
        return;
    }
    flush();
    if (bytes.size() >= kBufferSize)
        write_all(bytes.data(), bytes.size());
    else
        buffer_.append(bytes);
}

void AtomicTextFile::write(py::handle text) {
    if (fd_ < 0)
        throw py::value_error("write to a closed file");
    // A wrong type abandons the file as well, like the other failures here.
    if (!PyUnicode_Check(text.ptr())) {
        discard();
        PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s",
                     Py_TYPE(text.ptr())->tp_name);
        throw py::error_already_set();
    }
    auto encode = [this](PyObject* s) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(s, &n);
        if (!p) {
            discard();
            throw py::error_already_set();
        }
        write_utf8(std::string_view(p, static_cast<size_t>(n)));
    };
    Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    // ASCII text is its own UTF-8: no copy is made.
    if (PyUnicode_IS_ASCII(text.ptr()) || length <= kSlice) {
        encode(text.ptr());
        return;
    }
    for (Py_ssize_t start = 0; start < length; start += kSlice) {
        PyObject* part = PyUnicode_Substring(text.ptr(), start, std::min(length, start + kSlice));
        if (!part) {
            discard();
            throw py::error_already_set();
        }
        py::object owned = py::reinterpret_steal<py::object>(part);
        encode(part);
    }
}

void AtomicTextFile::commit() {
    if (fd_ < 0)
        throw py::value_error("commit of a closed file");
    flush();
    // fd_ becomes -1 before close, so the discard() inside fail() does not close the descriptor a
    // second time.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
    // If rename fails, discard() still unlinks the temporary file and the target keeps its old
    // contents.
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        fail(errno);
    // Emptying temp_ means the destructor's discard() unlinks nothing after a successful rename.
    temp_.clear();
}

void write_text_atomic(py::handle path, py::handle text) {
    // Checked before the constructor runs, so a wrong type never creates a temporary file.
    if (!PyUnicode_Check(text.ptr())) {
        PyErr_Format(PyExc_TypeError, "text must be str, not %.100s", Py_TYPE(text.ptr())->tp_name);
        throw py::error_already_set();
    }
    AtomicTextFile out(path);
    out.write(text);
    out.commit();
}

} // namespace zelto
