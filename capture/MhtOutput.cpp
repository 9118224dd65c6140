#include "capture/MhtOutput.h"

#include <string_view>

#include "mime/MimeMessage2.h"
#include "base/ByteSink.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

MhtOutput::MhtOutput() = default;
MhtOutput::~MhtOutput() = default;

void MhtOutput::setMessage(std::unique_ptr<MimeMessage2> root) { m_root = std::move(root); }

bool MhtOutput::write(ByteSink& sink, LogBase& log) {
    // The text never ends in NUL bytes: a multipart ends with its closing delimiter,
    // and a page that is the message itself is written quoted-printable.
    return m_root && m_root->writeMime(sink, log);
}

void MhtOutput::appendTo(StringBuffer& out, LogBase& log) {
    if (!m_root) return;
    DataBuffer mime;
    m_root->getMimeDb(mime, log);
    std::string_view v = mime.view();
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    out.append(v);
}
