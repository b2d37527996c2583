/*
 * Serves the embedded interface files. A request path becomes a list of candidate keys, each key
 * is looked up by exact path, and the first one that decompresses is returned with its media type.
 * Decompression streams the stored Brotli bytes through a fixed 4096-byte buffer into a fresh
 * vector on every call, so nothing decoded is kept. The script hashes are constant answers.
 */
#include "config/file_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "common/utf8.h"

namespace quelto::config {
namespace {

constexpr std::size_t kWindow = 4096;

// SHA-256 of the empty script: the shell adds no inline script of its own that a policy would
// have to allow, and with no policy configured the entry has no effect.
constexpr std::string_view kGlobalScriptHashes[] = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. Decoded bytes need not form
    // UTF-8; lossy_utf8 repairs them afterwards.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> lookup_keys(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = lossy_utf8(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  // Example: "/docs/" loses its trailing slash and its leading "/", then yields "/docs",
  // "/docs.html", "/docs/index.html" and "/index.html". A request for "/" yields "/index.html"
  // both first and last.
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

const EmbeddedFile* FileTable::find(std::string_view path) const {
  // This is a linear scan; when paths repeat, the first entry wins.
  for (const EmbeddedFile& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> FileTable::get(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;

  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  // The stored size is only a starting capacity; the vector grows past it as output arrives.
  out.reserve(file->stored.size());
  std::array<std::uint8_t, kWindow> window;
  std::size_t offset = 0;
  for (;;) {
    // Input is fed in chunks of at most kWindow bytes. An empty stored file feeds one zero-length
    // chunk, and the decoder's answer to that decides the outcome.
    const std::size_t chunk = std::min(kWindow, file->stored.size() - offset);
    const std::uint8_t* next_in = file->stored.data() + offset;
    std::size_t available_in = chunk;
    BrotliDecoderResult result;
    // Drains the decoder through the window until it stops asking for output room, appending
    // whatever each pass wrote.
    do {
      std::uint8_t* next_out = window.data();
      std::size_t available_out = window.size();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.insert(out.end(), window.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // available_in is what the decoder left unread, so offset advances only by the bytes consumed
    // and the next chunk starts there.
    offset += chunk - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // An error, or a stream that wants more input than the file holds.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset == file->stored.size())
      return std::nullopt;
  }
}

std::span<const std::string_view> FileTable::global_script_hashes() const { return kGlobalScriptHashes; }

std::span<const std::string_view> FileTable::page_script_hashes(std::string_view) const { return {}; }

std::optional<FileTable::Answer> FileTable::serve(std::string_view request_path) const {
  for (std::string& key : lookup_keys(request_path)) {
    if (auto body = get(key)) {
      // find cannot return null here, since get has just found the same key.
      const std::string_view type = find(key)->media_type;
      // The key is moved out of the temporary key list, which is discarded on return.
      return Answer{std::move(key), type, std::move(*body)};
    }
  }
  return std::nullopt;
}

}  // namespace quelto::config
