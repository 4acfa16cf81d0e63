// Message: fields being built for a send, or the image a listener received.
#include "rv/Rendezvous.h"
#include "rv/Subject.h"

namespace rv {

Message::Message() = default;
Message::~Message() = default;
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;

void Message::CheckUsable() const {
    if (m_state == State::New) throw Error(Status::InvalidObject, "message not created");
    if (m_state == State::Destroyed) throw Error(Status::InvalidObject, "message destroyed");
}

// A destroyed message can be created again; only one already in the Created state is refused.
// Clearing the subject makes the next SetSendSubject check it afresh.
void Message::Create(int32_t initialSize) {
    if (m_state == State::Created) throw Error(Status::InvalidObject, "message already created");
    if (initialSize < 0)
        throw Error(Status::InvalidArgument,
                    "negative message size " + std::to_string(initialSize));
    m_state = State::Created;
    m_image.Clear();
    m_bReceived = false;
    m_received.clear();
    m_sSubject.clear();
}

bool Message::IsValid() const {
    return m_state == State::Created;
}

// Unlike Create, keeps the send subject, so a message refilled for the same subject skips the
// subject check.
void Message::Reset() {
    CheckUsable();
    m_image.Clear();
    m_bReceived = false;
    m_received.clear();
}

void Message::SetSendSubject(std::string_view subject) {
    CheckUsable();
    // A message reused for one subject is checked once.
    if (subject == m_sSubject && !m_sSubject.empty()) return;
    CheckSubject(subject, SubjectUse::Send);
    m_sSubject = subject;
}

void Message::AddString(std::string_view name, std::string_view value) {
    CheckUsable();
    if (m_bReceived) {
        // Fields are added to what was received, as to any message.
        const std::span<const uint8_t> image = Image();
        // These fields are views into m_received, so they are copied into a separate writer before
        // that buffer is cleared. A bad image throws before anything in the message is replaced.
        const std::vector<Field> fields = image.empty() ? std::vector<Field>() : ReadImage(image);
        ImageWriter copy;
        for (const Field& field : fields)
            copy.AddField(field);
        m_image = std::move(copy);
        m_bReceived = false;
        m_received.clear();
    }
    m_image.AddString(name, value);
}

std::span<const uint8_t> Message::Image() const {
    CheckUsable();
    if (!m_bReceived) return m_image.Bytes();
    // The check runs at first use and is not repeated once passed; a failed one leaves m_bChecked
    // false, so the next call throws again. An empty received image passes unchecked, and
    // AddString and FieldText take it as having no fields.
    if (!m_bChecked && !m_received.empty()) CheckImage(m_received);
    m_bChecked = true;
    return m_received;
}

// Decodes the whole image on each call and returns the first field of that name; later duplicates
// are not reached.
std::string Message::FieldText(std::string_view name) const {
    const std::span<const uint8_t> image = Image();
    if (!image.empty())
        for (const Field& field : ReadImage(image))
            if (field.name == name) return rv::FieldText(field);
    throw Error(Status::FieldNotFound, "no field named \"" + std::string(name) + "\"");
}

void Message::Destroy() {
    CheckUsable();
    m_state = State::Destroyed;
    m_image.Clear();
    m_received.clear();
    // clear() alone keeps the capacity; this asks for the memory back.
    m_received.shrink_to_fit();
}

} // namespace rv
