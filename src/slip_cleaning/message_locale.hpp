// The system's error texts in the program's own language: its messages are English sentences,
// and a reason in the desktop's language ("Bestand of map bestaat niet") inside one reads
// as neither.
#pragma once

#include <locale.h>
// newlocale and uselocale are in <locale.h> on Linux, in <xlocale.h> on macOS and the BSDs.
#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif

namespace slip_cleaning {

// While it lives, the system's error texts on this thread (strerror, and so the messages of
// std::system_error) are the C locale's; the thread's locale is put back at its end.
class MessagesInEnglish {
  public:
    MessagesInEnglish() {
        static const locale_t english = ::newlocale(LC_MESSAGES_MASK, "C", locale_t(nullptr));
        if (english != locale_t(nullptr)) {
            previous_ = ::uselocale(english);
        }
    }
    ~MessagesInEnglish() {
        if (previous_ != locale_t(nullptr)) {
            ::uselocale(previous_);
        }
    }
    MessagesInEnglish(const MessagesInEnglish&) = delete;
    MessagesInEnglish& operator=(const MessagesInEnglish&) = delete;

  private:
    locale_t previous_ = locale_t(nullptr);
};

} // namespace slip_cleaning
