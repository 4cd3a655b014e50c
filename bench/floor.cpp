/*
 * Measures the cheapest possible read of a workbook part, as a floor for the engine's time. For a
 * zip package, locate reads the end record and the central directory to find one entry, and
 * open_entry seeks the file to that entry's data. inflate_and_count then feeds the stored or
 * raw-deflated bytes, chunk by chunk, into an expat parser whose only handler counts start tags.
 * inflate_and_walk_records inflates the same way but hands each output chunk to RecordWalker,
 * which keeps its header and skip state between chunks. read_xls_records reads a compound-file
 * stream and steps over four-byte record headers, carrying a partial header or an unfinished body
 * into the next chunk.
 */
#include "floor.h"

#include <expat.h>
#include <zlib.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "sheets/cfb/cfb.h"

namespace bench {

namespace {

// Sets the size of every file read, of every inflate output window and of every expat buffer; it
// also bounds each read in read_xls_records.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kEndSearch = 65536 + 22;  // end record plus the longest comment

// Zip fields are little-endian; in rd32 the top byte is cast before the shift by 24, so the result
// stays unsigned.
uint32_t rd16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t rd32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Closes the handle on scope exit; f stays null when fopen fails, and every caller checks for that
// before use.
struct File {
  std::FILE* f = nullptr;
  explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// Holds where an entry's bytes start in the file, its compressed and inflated sizes from the
// central directory, and its method (0 stored, 8 deflated).
struct Located {
  uint64_t data_offset = 0;
  uint64_t csize = 0;
  uint64_t usize = 0;
  uint16_t method = 0;
};

// Finds an entry through the central directory (plain, not ZIP64: the benchmark
// writes its own packages).
bool locate(std::FILE* f, const std::string& entry, Located& out, std::string& error) {
  // Each failure sets error and returns false through a comma expression.
  if (fseeko(f, 0, SEEK_END) != 0) return error = "cannot seek", false;
  const off_t size = ftello(f);
  // Only the last kEndSearch bytes can hold the end record; a smaller file is read whole.
  const off_t tail = size < static_cast<off_t>(kEndSearch) ? size : static_cast<off_t>(kEndSearch);
  std::vector<unsigned char> buf(tail);
  if (fseeko(f, size - tail, SEEK_SET) != 0 || std::fread(buf.data(), 1, tail, f) != buf.size())
    return error = "cannot read the end record", false;
  long at = -1;
  // Scans backward, so the match nearest the end wins. Starting at tail - 22 keeps the 22-byte
  // fixed record inside buf, and a file shorter than 22 bytes skips the loop and reports no end
  // record.
  for (long i = static_cast<long>(tail) - 22; i >= 0; --i) {
    if (rd32(&buf[i]) == 0x06054b50) {
      at = i;
      break;
    }
  }
  if (at < 0) return error = "no end record", false;
  // Reads the entry count, directory size and directory offset from fixed positions in the end
  // record.
  const uint32_t count = rd16(&buf[at + 10]);
  const uint32_t cd_size = rd32(&buf[at + 12]);
  const uint32_t cd_offset = rd32(&buf[at + 16]);
  std::vector<unsigned char> cd(cd_size);
  if (fseeko(f, cd_offset, SEEK_SET) != 0 || std::fread(cd.data(), 1, cd_size, f) != cd_size)
    return error = "cannot read the central directory", false;
  size_t p = 0;
  // Stops after count entries, at a header that would run past the directory, or at a bad
  // signature. Each fixed header is 46 bytes, followed by the name, extra and comment fields of
  // lengths n, m and k.
  for (uint32_t i = 0; i < count && p + 46 <= cd.size(); ++i) {
    if (rd32(&cd[p]) != 0x02014b50) break;
    const uint32_t n = rd16(&cd[p + 28]), m = rd16(&cd[p + 30]), k = rd16(&cd[p + 32]);
    if (p + 46 + n > cd.size()) break;
    if (std::string(reinterpret_cast<const char*>(&cd[p + 46]), n) == entry) {
      out.method = static_cast<uint16_t>(rd16(&cd[p + 10]));
      out.csize = rd32(&cd[p + 20]);
      out.usize = rd32(&cd[p + 24]);
      const uint32_t local = rd32(&cd[p + 42]);
      unsigned char lh[30];
      if (fseeko(f, local, SEEK_SET) != 0 || std::fread(lh, 1, 30, f) != 30 ||
          rd32(lh) != 0x04034b50)
        return error = "bad local header", false;
      // Uses the local header's own name and extra lengths, which can differ from the central
      // directory's. For example, lengths 24 and 0 at local offset 100 put the data at 154.
      out.data_offset = local + 30 + rd16(lh + 26) + rd16(lh + 28);
      return true;
    }
    p += 46 + n + m + k;
  }
  // A missing name, an early stop and a short directory all end here.
  return error = "no entry " + entry, false;
}

// Finds the entry in the opened file and seeks to its data.
bool open_entry(const File& file, const std::string& path, const std::string& entry, Located& loc,
                std::string& error) {
  if (!file.f) return error = "cannot open " + path, false;
  if (!locate(file.f, entry, loc, error)) return false;
  // Leaves the file at the entry's first data byte; the readers then consume it in order with
  // fread.
  if (fseeko(file.f, static_cast<off_t>(loc.data_offset), SEEK_SET) != 0) return error = "cannot seek", false;
  return true;
}

// The user data is the result's element counter, so each start tag adds one.
void XMLCALL on_start(void* user, const XML_Char*, const XML_Char**) {
  ++*static_cast<uint64_t*>(user);
}

}  // namespace

uint64_t entry_size(const std::string& path, const std::string& entry) {
  File file(path);
  Located loc;
  std::string error;
  // Returns zero both for an absent entry or an unreadable file and for an entry that is really
  // empty.
  if (!file.f || !locate(file.f, entry, loc, error)) return 0;
  return loc.usize;
}

FloorResult inflate_and_count(const std::string& path, const std::string& entry) {
  FloorResult r;
  File file(path);
  Located loc;
  if (!open_entry(file, path, entry, loc, r.error)) return r;
  // Only stored (0) and deflated (8) entries are read.
  if (loc.method != 8 && loc.method != 0) return r.error = "unknown method", r;

  // Frees the parser on every return path.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                 XML_ParserFree);
  XML_SetUserData(parser.get(), &r.elements);
  XML_SetStartElementHandler(parser.get(), on_start);

  std::vector<char> in(kChunk);
  z_stream zs{};
  // Negative window bits select raw deflate, without the zlib header, as zip entries hold it.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return r.error = "inflateInit2 failed", r;
  uint64_t left = loc.csize;
  bool done = false;
  while (!done) {
    // Reads at most one chunk of the compressed bytes still left. Once left reaches zero, a
    // deflated entry still loops with empty input so inflate can emit any pending output.
    size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
    // A stored entry is done when its bytes run out.
    if (n == 0 && loc.method == 0) break;
    if (n > 0 && std::fread(in.data(), 1, n, file.f) != n) {
      r.error = "short read";
      break;
    }
    left -= n;
    // Stored bytes are already XML and go to expat straight from the read buffer.
    if (loc.method == 0) {
      r.xml_bytes += n;
      if (XML_Parse(parser.get(), in.data(), static_cast<int>(n), 0) == XML_STATUS_ERROR) {
        r.error = XML_ErrorString(XML_GetErrorCode(parser.get()));
        break;
      }
      continue;
    }
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(n);
    do {
      // Inflates straight into expat's own buffer, so XML_ParseBuffer parses it without a copy.
      void* out = XML_GetBuffer(parser.get(), static_cast<int>(kChunk));
      if (!out) {
        r.error = "expat out of memory";
        done = true;
        break;
      }
      zs.next_out = static_cast<Bytef*>(out);
      zs.avail_out = static_cast<uInt>(kChunk);
      int rc = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress was possible on this call; the checks below decide
      // whether that is the end.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        r.error = "inflate failed";
        done = true;
        break;
      }
      const size_t got = kChunk - zs.avail_out;
      r.xml_bytes += got;
      if (XML_ParseBuffer(parser.get(), static_cast<int>(got), 0) == XML_STATUS_ERROR) {
        r.error = XML_ErrorString(XML_GetErrorCode(parser.get()));
        done = true;
        break;
      }
      if (rc == Z_STREAM_END) {
        done = true;
        break;
      }
      // No input is buffered, none is left in the file, and the stream has not ended, so the entry
      // is cut short.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
        r.error = "truncated entry";
        done = true;
        break;
      }
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  }
  inflateEnd(&zs);
  if (r.error.empty()) {
    // The final call, with isFinal set, makes expat report a document left open, such as one with
    // a missing end tag.
    if (XML_Parse(parser.get(), nullptr, 0, 1) == XML_STATUS_ERROR)
      r.error = XML_ErrorString(XML_GetErrorCode(parser.get()));
    else
      r.ok = true;
  }
  return r;
}

FloorResult read_xls_records(const std::string& path) {
  FloorResult r;
  // Errors from opening the compound file or reading its stream arrive as exceptions, caught below
  // into error.
  try {
    auto file = sheets::cfb::File::open_file(path);
    const sheets::cfb::Entry* e = file->find("Workbook");
    if (!e) {
      r.error = "no Workbook stream";
      return r;
    }
    auto in = file->stream(*e);
    std::vector<unsigned char> buf(kChunk + 4);
    size_t have = 0;
    uint64_t skip = 0;  // record data still to pass over
    while (true) {
      // Each read fills at most kChunk - have bytes after the carried partial header.
      size_t n = in->read(buf.data() + have, kChunk - have);
      if (n == 0) break;
      // Here xml_bytes counts the stream's bytes, not XML.
      r.xml_bytes += n;
      have += n;
      size_t p = 0;
      while (true) {
        if (skip > 0) {
          const size_t k = static_cast<size_t>(std::min<uint64_t>(skip, have - p));
          p += k;
          skip -= k;
          // A body that runs past the chunk keeps its remainder in skip for the next read.
          if (skip > 0) break;
        }
        // Fewer than four bytes left is a partial header, which the memmove below carries over.
        if (have - p < 4) break;
        // A header is a two-byte type, then a two-byte body length at offset 2. A length of 0x0010
        // makes the next 16 bytes skipped.
        skip = rd16(&buf[p + 2]);
        p += 4;
        ++r.elements;
      }
      // The tail moved to the front can only be a partial header, because skip has already
      // consumed any body bytes.
      std::memmove(buf.data(), buf.data() + p, have - p);
      have -= p;
    }
    // Succeeds only when the stream ends exactly on a record boundary.
    r.ok = skip == 0 && have == 0;
    if (!r.ok) r.error = "the stream ends inside a record";
  } catch (const std::exception& ex) {
    r.error = ex.what();
  }
  return r;
}

namespace {

// Steps through record headers across chunk boundaries: the type (one or two
// bytes), the size (one to four bytes), then the body skipped.
struct RecordWalker {
  uint64_t records = 0;
  uint64_t skip = 0;      // body bytes still to step over
  int header = 0;         // header bytes read of the current record (0: none)
  // Set once the type bytes are consumed; the bytes after that build size.
  bool type_done = false;
  // size gathers seven bits per byte, lowest group first; shift is where the next group goes.
  uint32_t size = 0, shift = 0;
  // Accepts any split of the input into chunks, because all progress lives in the fields; body
  // bytes are skipped in bulk.
  void feed(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (skip > 0) {
        const size_t k = skip < n - i ? static_cast<size_t>(skip) : n - i;
        i += k;
        skip -= k;
        continue;
      }
      const unsigned char b = p[i++];
      if (!type_done) {
        ++header;
        // Only a first byte with its high bit set takes a second; the second byte ends the type
        // whatever its value.
        if (header == 1 && (b & 0x80)) continue;  // a second type byte follows
        type_done = true;
        size = shift = 0;
        continue;
      }
      size |= static_cast<uint32_t>(b & 0x7F) << shift;
      shift += 7;
      // A set high bit means another size byte follows. For example, 0x85 then 0x01 gives 5 | 1 <<
      // 7 = 133.
      if (b & 0x80) continue;
      ++records;
      // A size of zero leaves skip at 0, so the next byte starts a new header.
      skip = size;
      header = 0;
      type_done = false;
    }
  }
};

}  // namespace

FloorResult inflate_and_walk_records(const std::string& path, const std::string& entry) {
  FloorResult r;
  File file(path);
  Located loc;
  if (!open_entry(file, path, entry, loc, r.error)) return r;
  if (loc.method != 8) return r.error = "the benchmark writes deflated parts only", r;
  std::vector<char> in(kChunk);
  std::vector<unsigned char> out(kChunk);
  RecordWalker walker;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return r.error = "inflateInit2 failed", r;
  uint64_t left = loc.csize;
  int rc = Z_OK;
  // Runs until inflate reports the end of the deflate stream.
  while (rc != Z_STREAM_END) {
    // Refills only when inflate has taken all input; input left over after a full output window is
    // used on the next pass.
    if (zs.avail_in == 0) {
      const size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
      // Running out of compressed bytes before Z_STREAM_END is a truncated entry.
      if (n == 0 || std::fread(in.data(), 1, n, file.f) != n) {
        r.error = "truncated entry";
        break;
      }
      left -= n;
      zs.next_in = reinterpret_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(kChunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      r.error = "inflate failed";
      break;
    }
    const size_t got = kChunk - zs.avail_out;
    r.xml_bytes += got;
    // Each output chunk is walked as soon as it is produced, and walker carries a record split
    // across chunks.
    walker.feed(out.data(), got);
  }
  inflateEnd(&zs);
  // elements counts records, and xml_bytes the inflated size.
  r.elements = walker.records;
  r.ok = r.error.empty();
  return r;
}

}  // namespace bench
