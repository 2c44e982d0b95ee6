// Report files written whole or not at all.
//
// The text goes, encoded as UTF-8, to a new temporary file in the target's
// directory, which replaces the target by rename once all of it is written.
// The new file gets the permission bits a plainly created file gets (0666 less
// the umask). On any failure the temporary file is removed and the previous
// file stays as it was; the failure is a Python exception: OSError (or the
// subclass for its errno) with the errno and the caller's path as filename, as
// open() would raise, UnicodeEncodeError for text UTF-8 cannot carry.
//
// Paths are Python objects (str, bytes or os.PathLike) turned into bytes once
// with os.fsencode; they are never decoded again.
//
//     AtomicTextFile out(path);     // creates the temporary file
//     out.write(chunk);             // any number of str chunks
//     out.commit();                 // renames into place
//
// An AtomicTextFile destroyed before commit() removes its temporary file. The
// file is not synced to disk: a failed write never destroys the previous file,
// a power cut may.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace zelto {
namespace py = pybind11;

class AtomicTextFile {
  public:
    explicit AtomicTextFile(py::handle path);
    ~AtomicTextFile();
    AtomicTextFile(const AtomicTextFile&) = delete;
    AtomicTextFile& operator=(const AtomicTextFile&) = delete;

    // A str, written as UTF-8 (strict: a lone surrogate raises). Anything else
    // is a TypeError. A failed write discards the file. The text is encoded a slice at a time, so a large
    // chunk never has its whole UTF-8 copy in memory beside it.
    void write(py::handle text);
    // Bytes the caller already holds as UTF-8.
    void write_utf8(std::string_view bytes);
    // Writes what is buffered, closes the file and renames it over the target.
    void commit();
    // Closes and removes the temporary file; the target is untouched. Safe to
    // call at any time, also after commit() (then it does nothing).
    void discard() noexcept;
    // True between construction and commit() or discard().
    bool is_open() const { return fd_ >= 0; }

    // The caller's path object, as given.
    const py::object& path() const { return path_; }

  private:
    void flush();
    void write_all(const char* data, size_t size);
    [[noreturn]] void fail(int err);

    py::object path_;
    std::string target_; // os.fsencode(path)
    std::string temp_;
    std::string buffer_;
    int fd_ = -1;
};

// The whole text at once.
void write_text_atomic(py::handle path, py::handle text);

// os.fsencode(path) as bytes (str, bytes or os.PathLike; an embedded NUL is a ValueError).
std::string fsencode(py::handle path);

// Raises OSError (or its subclass for err) with errno err and filename path, as open() does.
[[noreturn]] void raise_os_error(int err, py::handle path);

} // namespace zelto
