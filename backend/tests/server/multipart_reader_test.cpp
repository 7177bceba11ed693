// multipart/form-data read from a body on disk: parts come back as windows into the body's
// file (never copied), boundaries are found wherever the scan's pieces split them, and
// malformed bodies are refused.
#include <gtest/gtest.h>

#include "common/utf8.h"
#include "server/body_file.h"
#include "server/http.h"
#include "server/multipart_reader.h"

namespace {

using qx::FileWindow;
using qx::server::read_multipart;
using qx::server::SpooledBody;

// The boundary XyZ is also hard-coded in part() and in the test bodies, so all of them must change
// together.
const std::string kType = "multipart/form-data; boundary=XyZ";

// Spools the bytes into a SpooledBody and returns a window over the whole file. The shared_ptr
// inside the window keeps the file alive.
FileWindow body_of(const std::string& bytes) {
    auto file = std::make_shared<SpooledBody>();
    EXPECT_TRUE(file->append(bytes));
    return FileWindow(file, file->fd(), 0, file->size());
}

// part("a", "1") yields "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n". The
// trailing CRLF belongs to the delimiter before the next boundary, not to the value.
std::string part(const std::string& name, const std::string& value,
                 const std::string& filename = "") {
    std::string text = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) text += "; filename=\"" + filename + "\"\r\nContent-Type: image/png";
    return text + "\r\n\r\n" + value + "\r\n";
}

// Maps success to 200 and an HttpError to its status. Any other exception propagates and fails the
// test.
int status_of(const std::string& body, const std::string& type = kType) {
    try {
        read_multipart(body_of(body), type);
        return 200;
    } catch (const qx::http::HttpError& error) {
        return error.status();
    }
}

TEST(MultipartReader, FilePartsAreWindowsIntoTheBodyFile) {
    // Contents that look like boundaries without being one, and a file part larger than
    // the scan's pieces with its closing boundary split between two of them.
    const std::string tricky = "a\r\n--XyA\r\n--Xy--XyZ\n--XyZ";
    for (std::size_t size :
         {std::size_t{0}, std::size_t{65536 - 40}, std::size_t{65536 - 44}, std::size_t{300000}}) {
        std::string data(size, '\0');
        // i * 31 % 251 runs through every value from 0 to 250, so the data holds CR, LF and '-'
        // bytes that can combine near a boundary.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 31 % 251);
        const std::string body = "preamble, ignored\r\n" + part("path", tricky) +
                                 part("file", data, "a.png") + "--XyZ--\r\nepilogue";
        const auto whole = body_of(body);
        const auto parts = read_multipart(whole, kType);
        ASSERT_EQ(parts.size(), 2u) << size;
        EXPECT_EQ(parts[0].name, "path");
        EXPECT_FALSE(parts[0].filename);
        EXPECT_EQ(parts[0].content.read_all(1024), tricky);
        EXPECT_EQ(parts[1].filename.value_or(""), "a.png");
        EXPECT_EQ(parts[1].content_type, "image/png");
        EXPECT_EQ(parts[1].content.fd(), whole.fd());
        // For empty data, find("") would just return the start position. The content's offset is
        // instead where the closing "\r\n--XyZ--" begins.
        EXPECT_EQ(parts[1].content.offset(),
                  body.find(data.empty() ? "\r\n--XyZ--" : data, body.find("a.png")));
        std::string copied;
        // Pieces of at most 1000 bytes must join back into exactly the original data.
        parts[1].content.read_chunks(
            [&](std::string_view piece) {
                EXPECT_LE(piece.size(), 1000u);
                copied += piece;
            },
            1000);
        EXPECT_EQ(copied, data) << size;
    }
}

TEST(MultipartReader, MalformedBodiesAreRefused) {
    // 300 small parts, which the reader is expected to refuse as too many.
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += part("f" + std::to_string(i), "x");
    // type defaults to kType; only the last two cases override it.
    const struct {
        const char* what;
        std::string body;
        std::string type = kType;
    } cases[] = {
        {"no closing boundary", part("a", "1")},
        {"no boundary at all", "just text"},
        {"headers that never end",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n" + std::string(40000, 'x')},
        {"a boundary line that goes on", "--XyZgarbage\r\n\r\nx\r\n--XyZ--"},
        {"too many parts", many + "--XyZ--\r\n"},
        {"no boundary parameter", part("a", "1") + "--XyZ--", "multipart/form-data"},
        {"another type", part("a", "1") + "--XyZ--", "multipart/mixed; boundary=XyZ"},
    };
    // Every case must be refused with 422, not with any other status and not by another exception.
    for (const auto& c : cases)
        EXPECT_EQ(status_of(c.body, c.type), 422) << c.what;
    // A well-formed body is accepted, even with no CRLF after the closing "--XyZ--". This shows
    // the 422 above is not blanket.
    EXPECT_EQ(status_of(part("a", "1") + "--XyZ--"), 200);
}

TEST(MultipartReader, FormFieldsStaySmallTextAndFilesStayOnDisk) {
    qx::http::Request request;
    // The key is lowercase, as Request looks headers up.
    request.headers["content-type"] = kType;
    request.body = part("path", "gallery/a.png") + part("file", "PNG", "a.png") + "--XyZ--\r\n";
    EXPECT_EQ(request.form_fields().at("path"), "gallery/a.png");
    ASSERT_EQ(request.files().size(), 1u);
    EXPECT_EQ(request.files()[0].content.read_all(16), "PNG");

    // A field one byte over max_form_field makes form_fields() throw. files() still answers, with
    // no entries, since this body has no file part.
    request.body = part("path", std::string(qx::http::max_form_field + 1, 'p')) + "--XyZ--\r\n";
    EXPECT_THROW(request.form_fields(), qx::http::HttpError);
    EXPECT_EQ(request.files().size(), 0u);
}

TEST(Utf8Stream, CharactersSplitBetweenPiecesAreJudgedWhole) {
    const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98\x80z"; // a, 中, 😀, z
    // Each pair of cuts splits the 9-byte text into three pieces, some of them empty. That is 55
    // splits, cutting through the 3- and 4-byte characters at every inner position, and every one
    // must be accepted.
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
            qx::Utf8Stream stream;
            EXPECT_TRUE(stream.feed(text.substr(0, cut)));
            EXPECT_TRUE(stream.feed(text.substr(cut, cut2 - cut)));
            EXPECT_TRUE(stream.feed(text.substr(cut2)));
            EXPECT_TRUE(stream.finish()) << cut << " " << cut2;
        }
    const struct {
        const char* what;
        std::vector<std::string> pieces;
    } bad[] = {{"a stray continuation byte", {"ab", "\x80", "c"}},
               {"an unfinished character at the end", {"ab", "\xE4\xB8"}},
               {"a character cut by an ASCII byte", {"\xE4", "a\xAD"}},
               {"an overlong form across pieces", {"\xE0", "\x80\x80"}},
               {"a NUL byte", {"a", std::string(1, '\0')}}};
    for (const auto& c : bad) {
        qx::Utf8Stream stream;
        bool ok = true;
        for (const auto& piece : c.pieces)
            ok = stream.feed(piece) && ok;
        EXPECT_FALSE(ok && stream.finish()) << c.what;
    }
}

} // namespace
