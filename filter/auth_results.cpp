// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/auth_results.h"

#include "core/text.h"

namespace kestrova {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A MIME token: printable, no blank and none of ()<>@,;:\"/[]?= ; bytes
// above 127 stay part of it, as an internationalised name's would.
bool IsTokenChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128) return true;
    if (byte <= 32 || byte == 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A property value ends at a blank, a separator, a comment or a quote.
bool IsValueChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128) return true;
    if (byte <= 32 || byte == 127) return false;
    return c != ';' && c != '(' && c != ')' && c != '"';
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    [[nodiscard]] bool AtEnd() const { return pos_ >= text_.size(); }
    [[nodiscard]] bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    [[nodiscard]] std::size_t Mark() const { return pos_; }
    void Reset(std::size_t mark) { pos_ = mark; }

    bool Take(char c) {
        if (!At(c)) return false;
        ++pos_;
        return true;
    }

    // Blanks, folds and comments; comments nest and may hold quoted pairs.
    // False for a comment that is never closed.
    bool SkipCfws() {
        while (pos_ < text_.size()) {
            if (IsBlank(text_[pos_])) {
                ++pos_;
                continue;
            }
            if (text_[pos_] != '(') return true;
            std::size_t depth = 0;
            do {
                if (pos_ >= text_.size()) return false;
                const char c = text_[pos_++];
                if (c == '\\') {
                    if (pos_ >= text_.size()) return false;
                    ++pos_;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')') {
                    --depth;
                }
            } while (depth > 0);
        }
        return true;
    }

    template <typename Pred>
    std::string_view Run(Pred accept) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && accept(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // The content of a quoted string, its quoted pairs resolved; nothing
    // when it is not closed.
    std::optional<std::string> QuotedString() {
        if (!Take('"')) return std::nullopt;
        std::string content;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return content;
            if (c == '\\') {
                if (pos_ >= text_.size()) return std::nullopt;
                content += text_[pos_++];
            } else if (c != '\r' && c != '\n') {
                content += c;
            }
        }
        return std::nullopt;
    }

    // A token or a quoted string.
    std::optional<std::string> Value() {
        if (At('"')) return QuotedString();
        const std::string_view token = Run(IsTokenChar);
        if (token.empty()) return std::nullopt;
        return std::string(token);
    }

    std::string Name() { return LowerAscii(Run(IsNameChar)); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// method [ "/" version ] "=" result
bool ReadMethod(Reader& in, AuthResult& result) {
    result.method = in.Name();
    if (result.method.empty() || !in.SkipCfws()) return false;
    if (in.Take('/')) {
        if (!in.SkipCfws() || in.Run([](char c) { return c >= '0' && c <= '9'; }).empty() || !in.SkipCfws()) {
            return false;
        }
    }
    if (!in.Take('=') || !in.SkipCfws()) return false;
    result.result = in.Name();
    return !result.result.empty();
}

// value, or [local-part] "@" domain whose local part may be quoted.
std::optional<std::string> ReadPropertyValue(Reader& in) {
    if (in.At('"')) {
        std::optional<std::string> local = in.QuotedString();
        if (!local) return std::nullopt;
        if (in.Take('@')) return *local + "@" + std::string(in.Run(IsValueChar));
        return local;
    }
    const std::string_view value = in.Run(IsValueChar);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// After the method: the reason and the properties, up to the next ";" or
// the end. A bare "name=value" (as one provider writes "action=none") is
// kept under its name alone.
bool ReadProperties(Reader& in, AuthResult& result) {
    for (;;) {
        if (!in.SkipCfws()) return false;
        if (in.AtEnd() || in.At(';')) return true;
        const std::string ptype = in.Name();
        if (ptype.empty() || !in.SkipCfws()) return false;
        std::string name = ptype;
        if (in.Take('.')) {
            if (!in.SkipCfws()) return false;
            const std::string property = in.Name();
            if (property.empty() || !in.SkipCfws()) return false;
            name += "." + property;
        }
        if (!in.Take('=') || !in.SkipCfws()) return false;
        if (name == "reason") {
            std::optional<std::string> reason = in.Value();
            if (!reason) return false;
            result.reason = std::move(*reason);
            continue;
        }
        std::optional<std::string> value = ReadPropertyValue(in);
        if (!value) return false;
        result.properties.emplace_back(std::move(name), std::move(*value));
    }
}

// Whether a result starts here: a name and then "=" or "/".
bool ResultAhead(Reader& in) {
    const std::size_t mark = in.Mark();
    const bool ahead = !in.Name().empty() && in.SkipCfws() && (in.At('=') || in.At('/'));
    in.Reset(mark);
    return ahead;
}

}  // namespace

const std::string* AuthResult::Property(std::string_view name) const {
    for (const auto& [key, value] : properties) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<AuthResults> ParseAuthResults(std::string_view value) {
    Reader in(value);
    AuthResults field;
    if (!in.SkipCfws()) return std::nullopt;
    bool need_separator = true;
    if (ResultAhead(in)) {
        need_separator = false;  // no identity: the first result follows at once
    } else {
        std::optional<std::string> id = in.Value();
        if (!id || id->empty() || !in.SkipCfws()) return std::nullopt;
        field.authservId = std::move(*id);
        const std::size_t mark = in.Mark();
        const std::string_view version = in.Run([](char c) { return c >= '0' && c <= '9'; });
        if (!version.empty() && !(in.SkipCfws() && (in.AtEnd() || in.At(';')))) in.Reset(mark);
        if (!in.SkipCfws()) return std::nullopt;
    }

    // "; none" says that nothing was checked.
    {
        const std::size_t mark = in.Mark();
        if (in.Take(';') && in.SkipCfws() && in.Name() == "none" && in.SkipCfws() && in.AtEnd()) return field;
        in.Reset(mark);
    }

    while (!in.AtEnd()) {
        if (need_separator && !in.Take(';')) return std::nullopt;
        need_separator = true;
        if (!in.SkipCfws()) return std::nullopt;
        if (in.AtEnd()) break;  // a closing ";" as many servers write it
        AuthResult result;
        if (!ReadMethod(in, result) || !ReadProperties(in, result)) return std::nullopt;
        field.results.push_back(std::move(result));
    }
    if (field.results.empty()) return std::nullopt;
    return field;
}

}  // namespace kestrova
