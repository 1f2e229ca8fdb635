#include "foundation/xml/xml_parser.h"

#include "foundation/text/ascii.h"
#include "foundation/xml/xml_tokenizer.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace vantrel {
namespace {

struct entity {
    std::string_view text;
    char character;
};

constexpr auto entities =
    std::to_array<entity>({{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}});

entity leading_entity(std::string_view text) {
    for (const entity& known : entities)
        if (starts_with_ignoring_case(text, known.text)) return known;

    constexpr std::size_t longest_name_shown = 10;
    std::string name(text.substr(1, std::min(text.find(';') - 1, longest_name_shown)));
    std::ranges::replace_if(name, [](char shown) { return shown < ' ' || shown > '~'; }, '?'); // it goes to a terminal
    std::cerr << "unknown escape character: '&" << name << "'\n";
    throw std::runtime_error("xml error");
}

std::string decode_entities(std::string_view text) {
    std::string decoded;
    while (!text.empty()) {
        const entity next = text.front() == '&' ? leading_entity(text) : entity{text.substr(0, 1), text.front()};
        decoded += next.character;
        text.remove_prefix(next.text.size());
    }
    return decoded;
}

/// Builds the tree beneath a root, without recursion. A step that answers false has set the error.
class xml_parser {
public:
    xml_parser(std::string_view document, xml_element& root) : tokens_(document), open_{&root} {}

    bool read_document() {
        for (xml_token token = tokens_.next(); token.kind != xml_token::end_of_text; token = tokens_.next())
            if (!read_content(token)) return false;
        return true;
    }

    xml_error error() const { return error_; }
    std::size_t unread_size() const { return tokens_.rest().size(); }

private:
    bool read_content(const xml_token& token) {
        switch (token.kind) {
        case xml_token::unquoted_text:
        case xml_token::quoted_text:
        case xml_token::equals:
            collected_ = {collected_.empty() ? token.text.begin() : collected_.begin(), token.text.end()};
            return true;
        case xml_token::start_tag_opener:
        case xml_token::declaration_opener:
            add_text(take_collected());
            return read_start_tag(token.kind == xml_token::declaration_opener);
        case xml_token::end_tag_opener: add_text(decode_entities(take_collected())); return read_end_tag();
        case xml_token::clear_section: add_text(take_collected()); return true;
        case xml_token::unclosed_clear_section: return fail(xml_error::unmatched);
        default: return fail(xml_error::unexpected_token);
        }
    }

    bool read_start_tag(bool is_declaration) {
        const xml_token name = tokens_.next();
        if (name.kind != xml_token::unquoted_text) return fail(xml_error::missing_tag_name);
        if (open_.size() > max_xml_depth) return fail(xml_error::unexpected_token);

        xml_element& element = add_child(name.text);
        element.is_declaration = is_declaration;

        const xml_token::kind_type closer = pass_attributes();
        if (closer == xml_token::tag_closer)
            open_.push_back(&element);
        else if (closer != xml_token::empty_element_closer)
            return fail(xml_error::unexpected_token);
        return true;
    }

    /// Gives the kind of the first token that is not part of an attribute.
    xml_token::kind_type pass_attributes() {
        xml_token token = tokens_.next();
        while (token.kind == xml_token::unquoted_text) {
            token = tokens_.next();
            if (token.kind != xml_token::equals) continue;
            token = tokens_.next();
            if (token.kind != xml_token::unquoted_text && token.kind != xml_token::quoted_text) break;
            decode_entities(token.text); // only to refuse unknown ones
            token = tokens_.next();
        }
        return token.kind;
    }

    bool read_end_tag() {
        const xml_token name = tokens_.next();
        if (name.kind != xml_token::unquoted_text || tokens_.next().kind != xml_token::tag_closer)
            return fail(xml_error::bad_end_tag);
        return close_element(name.text.substr(0, name.text.find('/')));
    }

    bool close_element(std::string_view name) {
        while (open_.size() > 1) {
            const bool matches = equals_ignoring_case(open_.back()->name, name);
            open_.pop_back();
            if (matches) return true;
            error_ = xml_error::missing_end_tag;
        }
        return fail(xml_error::unmatched);
    }

    xml_element& add_child(std::string_view name) {
        xml_element& parent = *open_.back();
        xml_element& child = parent.children.emplace_back();
        child.name = name;
        parent.positions[child.name].push_back(parent.children.size() - 1);
        return child;
    }

    std::string_view take_collected() { return std::exchange(collected_, {}); }

    void add_text(std::string_view text) {
        if (!text.empty()) open_.back()->texts.emplace_back(text);
    }

    bool fail(xml_error error) {
        error_ = error;
        return false;
    }

    xml_tokenizer tokens_;
    std::vector<xml_element*> open_; // the root first; only the last gains children, so none of them moves
    std::string_view collected_;     // from the first to the last token of the text being read
    xml_error error_ = xml_error::none;
};

/// No end tag closes a declaration, so whatever follows one lies inside it.
const xml_element* find_outermost(const xml_element& parent, std::string_view tag) {
    for (const xml_element& child : parent.children) {
        if (child.name == tag) return &child;
        if (child.is_declaration) return find_outermost(child, tag);
    }
    return nullptr;
}

xml_result failure_after(std::string_view read, xml_error error) {
    const auto line_feeds = static_cast<std::size_t>(std::ranges::count(read, '\n'));
    const std::size_t line_start = line_feeds == 0 ? 0 : read.rfind('\n') + 1;
    return {error, 1 + line_feeds, 1 + read.size() - line_start};
}

std::pair<xml_node, xml_result> parse(std::string_view text, std::string_view tag) {
    if (text.data() == nullptr) return {{}, {xml_error::no_text}};
    text = text.substr(0, text.find('\0'));

    const auto root = std::make_shared<xml_element>();
    xml_parser parser{text, *root};
    if (!parser.read_document())
        return {{}, failure_after(text.substr(0, text.size() - parser.unread_size()), parser.error())};

    const xml_element* wanted = tag.empty() ? root.get() : find_outermost(*root, tag);
    if (!wanted) return {{}, failure_after(text, xml_error::tag_not_found)};
    return {xml_node{{root, wanted}}, {parser.error()}};
}

} // namespace

xml_node parse_xml_string(std::string_view text, std::string_view tag, xml_result* result) {
    auto [node, outcome] = parse(text, tag);
    if (result) *result = outcome;
    return std::move(node);
}

} // namespace vantrel
