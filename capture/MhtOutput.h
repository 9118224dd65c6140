// What a capture hands back: the root message of the archive, its bodies held once as
// fetched. The MHT text is made only while it is written, straight into a file (or a
// buffer), so the archive never stands whole in memory beside its parts.
#pragma once
#include <memory>

class ByteSink;
class LogBase;
class MimeMessage2;
class StringBuffer;

class MhtOutput {
public:
    MhtOutput();
    ~MhtOutput();
    MhtOutput(const MhtOutput&) = delete;
    MhtOutput& operator=(const MhtOutput&) = delete;

    // Takes the archive's root message (replacing one held before).
    void setMessage(std::unique_ptr<MimeMessage2> root);
    bool hasMessage() const { return m_root != nullptr; }
    MimeMessage2* message() { return m_root.get(); }

    // Writes the MHT text into sink; false when there is no message or the sink fails.
    bool write(ByteSink& sink, LogBase& log);
    // Appends the MHT text to out (nothing when there is no message).
    void appendTo(StringBuffer& out, LogBase& log);

private:
    std::unique_ptr<MimeMessage2> m_root;
};
