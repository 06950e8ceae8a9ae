// cryptext: the operator's command line over the CryptText entry points.
#include "tools/cryptext/cryptext_tool.h"

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "platform/core/text.h"

namespace vg::tools {
namespace {

using common::kCryptBytesPrefix;
using common::kCryptBytesPrefixLength;
using common::kCryptPrefixLength;

// Turns one command-line request into a call on the CryptText functions: runCryptText checks the
// two words, picks a Form through parseForm and passes the streams on to encrypt or decrypt. Both
// switch over the form, read standard input themselves, and write the result to the output stream
// or a message to the error stream. Their return value becomes the exit code. Decryption tests the
// text with the matching IsReadable check before it calls a decrypt function, so unreadable text
// yields a message and no output. No state is kept between calls.
constexpr const char* kUsage =
    "usage: cryptext encrypt|decrypt prefixed|bare|salted|bytes\n"
    "  Reads the value (encrypt) or the enciphered text (decrypt) from standard input.\n"
    "  prefixed  \"!CRYPT!\" block text (values of at most 56 bytes)\n"
    "  bare      block text without prefix (at most 64 bytes)\n"
    "  salted    \"!CRYPT!\" salted chunks (at most 1861 bytes)\n"
    "  bytes     \"!CRYPTB!\" salted chunks of raw bytes (all of standard input)\n";

enum class Form { Prefixed, Bare, Salted, Bytes };

// Matches the name exactly, case included. On false, form keeps its former value, so the caller
// must not go on with it.
bool parseForm(std::string_view name, Form& form) {
  if (name == "prefixed")
    form = Form::Prefixed;
  else if (name == "bare")
    form = Form::Bare;
  else if (name == "salted")
    form = Form::Salted;
  else if (name == "bytes")
    form = Form::Bytes;
  else
    return false;
  return true;
}

// Drops the line end, and with it one '\r' left by Windows line ends: "abc\r\n" gives "abc".
// Without that the carriage return would be enciphered as part of the value. Empty input gives an
// empty string.
std::string readLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Keeps line ends and zero bytes, because stream-buffer iterators skip nothing; the bytes form
// needs the input unaltered.
std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int encrypt(Form form, std::istream& in, std::ostream& out, std::ostream& err) {
  switch (form) {
    case Form::Prefixed: {
      const std::u16string plain = platform::toUtf16(readLine(in));
      std::vector<WCHAR> text(common::kWideCryptTextSize);
      // A return of 0 is reported as a value that is too long, and nothing has been written to out
      // by then.
      if (common::EncryptStringW(plain.c_str(), text.data()) == 0) {
        err << "cryptext: the value is longer than " << common::kMaxWidePlainBytes << " bytes\n";
        return kCryptTextFailed;
      }
      out << platform::toUtf8(text.data()) << '\n';
      return kCryptTextOk;
    }
    case Form::Bare: {
      const std::string plain = readLine(in);
      char text[common::kBareCryptTextSize];
      if (!common::EncryptStringA(plain.c_str(), text)) {
        err << "cryptext: the value is longer than " << common::kMaxBlockPlainBytes << " bytes\n";
        return kCryptTextFailed;
      }
      out << text << '\n';
      return kCryptTextOk;
    }
    case Form::Salted: {
      const std::string plain = readLine(in);
      std::vector<char> text(common::kSaltedTextSize);
      if (common::EncryptSaltedString(plain.c_str(), text.data()) == 0) {
        err << "cryptext: the value is longer than " << common::kMaxSaltedPlainBytes << " bytes\n";
        return kCryptTextFailed;
      }
      out << text.data() << '\n';
      return kCryptTextOk;
    }
    case Form::Bytes: {
      const std::string bytes = readAll(in);
      // The first call is only for measuring: with a capacity of 0 the result is negated to get
      // the size needed, and probe merely supplies a valid address. A result of -120, for example,
      // makes required 120, and the second call fills a buffer of just that size.
      char probe = 0;
      const int required =
          -common::EncryptBinaryString(bytes.data(), static_cast<int>(bytes.size()), &probe, 0);
      if (bytes.size() > 0x7FFFFFFF || required <= 0) {
        err << "cryptext: the input is too large\n";
        return kCryptTextFailed;
      }
      std::vector<char> text(static_cast<std::size_t>(required));
      common::EncryptBinaryString(bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                  required);
      out << text.data() << '\n';
      return kCryptTextOk;
    }
  }
  return kCryptTextUsage;
}

int notReadable(std::ostream& err) {
  err << "cryptext: not a value enciphered with this host's key\n";
  return kCryptTextFailed;
}

int decrypt(Form form, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string text = readLine(in);
  switch (form) {
    case Form::Prefixed: {
      // The prefix test has to come first: substr throws std::out_of_range when the text is
      // shorter than the prefix, and the short-circuit keeps it from running then.
      if (!common::IsCryptString(text.c_str()) ||
          !common::IsReadableBlockText(std::string_view(text).substr(kCryptPrefixLength))) {
        return notReadable(err);
      }
      const std::u16string wide = platform::toUtf16(text);
      std::vector<WCHAR> plain(common::kWidePlainSize);
      if (common::DecryptStringW(wide.c_str(), plain.data()) == 0) return notReadable(err);
      out << platform::toUtf8(plain.data()) << '\n';
      return kCryptTextOk;
    }
    case Form::Bare: {
      if (!common::IsReadableBlockText(text)) {
        return notReadable(err);
      }
      // The buffer grows with the text and adds one full block of plain bytes plus the terminator.
      // With the 64-byte limit from the usage text, 128 characters of input get 128 + 64 + 1 = 193
      // bytes.
      std::vector<char> plain(text.size() + common::kMaxBlockPlainBytes + 1);
      common::DecryptStringA(text.c_str(), plain.data());
      out << plain.data() << '\n';
      return kCryptTextOk;
    }
    case Form::Salted:
    case Form::Bytes: {
      const bool bytes = form == Form::Bytes;
      // compare looks at no more characters than the text has, so "!CRY" simply compares unequal
      // to the longer prefix instead of throwing.
      const bool prefixed = bytes ? text.compare(0, kCryptBytesPrefixLength, kCryptBytesPrefix) == 0
                                  : common::IsCryptString(text.c_str());
      const std::size_t prefixLength = bytes ? kCryptBytesPrefixLength : kCryptPrefixLength;
      if (!prefixed ||
          !common::IsReadableSaltedText(std::string_view(text).substr(prefixLength))) {
        return notReadable(err);
      }
      // The decrypt functions work in place, so they get a modifiable copy; the plain bytes then
      // start at the front of the buffer.
      std::string buffer = text;
      const int length = bytes ? common::DecryptBinaryString(buffer.data())
                               : common::DecryptSaltedString(buffer.data());
      // Written by length, as raw bytes may contain zeros at which << would stop. The bytes form
      // also gets no newline, so that the output holds just the deciphered bytes.
      out.write(buffer.data(), length);
      if (!bytes) out << '\n';
      return kCryptTextOk;
    }
  }
  return kCryptTextUsage;
}

}  // namespace

int runCryptText(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  Form form{};
  // The count is tested first, so args[0] and args[1] are read only when both exist. Once past
  // this check, anything other than "encrypt" must be "decrypt", which the choice below relies on.
  if (args.size() != 2 || !parseForm(args[1], form) ||
      (args[0] != "encrypt" && args[0] != "decrypt")) {
    err << kUsage;
    return kCryptTextUsage;
  }
  const int result =
      args[0] == "encrypt" ? encrypt(form, in, out, err) : decrypt(form, in, out, err);
  out.flush();
  return result;
}

}  // namespace vg::tools
