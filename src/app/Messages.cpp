/*
 * Builds a Message from a number and its optional parts; ReportMessage passes it to the sink and
 * returns the sink's answer unchanged. The prefix and code travel both inside the text and as
 * separate fields, the suffix in the text alone.
 */
#include "app/Messages.h"

#include "app/Strings.h"

namespace conveyor::app {

std::string FormatMessageText(const std::optional<std::string>& prefix, int number,
                              const std::optional<std::string>& suffix, bool withCode, int code) {
  std::string body(LoadString(number));
  if (withCode) body += "\n[" + std::to_string(code) + "]";
  std::string text;
  if (prefix) text += *prefix + " ";
  text += body;
  // No blank goes before the suffix: prefix "A", body "T", code 5 and suffix "B" give "A T\n[5]B
  // ".
  if (suffix) text += *suffix + " ";
  return text;
}

Message MakeMessage(const std::optional<std::string>& prefix, int number,
                    const std::optional<std::string>& suffix, BoxStyle style, bool withCode,
                    int code) {
  Message message;
  message.number = number;
  message.caption = LoadString(strings::kProductName);
  message.text = FormatMessageText(prefix, number, suffix, withCode, code);
  message.style = style;
  message.prefix = prefix;
  // Left empty otherwise, so a sink can tell code 0 from no code.
  if (withCode) message.code = code;
  return message;
}

int ReportMessage(MessageSink& sink, const std::optional<std::string>& prefix, int number,
                  const std::optional<std::string>& suffix, BoxStyle style, bool withCode,
                  int code) {
  return sink.Show(MakeMessage(prefix, number, suffix, style, withCode, code));
}

}  // namespace conveyor::app
