#pragma once

// Reader of small XML documents that devices send (ONVIF SOAP replies, UPnP
// device descriptions and control replies) and path queries over them.
//
// The document becomes a Boost property tree: each element a child keyed by
// its full tag name (prefix included), its text (not trimmed) the child's data,
// attributes under "<xmlattr>", comments under "<xmlcomment>".
//
// Slash paths ("Envelope/Body/GetCapabilitiesResponse/Capabilities") match
// element names by their ending, so the namespace prefixes that every device
// chooses differently ("s:", "SOAP-ENV:", "tds:", none) need not be known:
// a component C matches a key K when K ends with C ("Envelope" matches
// "s:Envelope" and also "MyEnvelope"); an empty component matches every key.
// "@name" as the last component names an attribute (compared in full).
//
// Replies come from the network, so the reader bounds them: at most
// kMaxDocumentSize bytes and kMaxDepth levels of nested elements. The property
// tree's reader resolves no external entities and no DTD (it knows only the
// five predefined entities and character references), so a document cannot
// pull in files or expand entities.
//
// Threads: built and queried on one thread; no lock.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace QVLib::Util {

class XmlParser;
using XmlParserPtr = std::shared_ptr<XmlParser>;

class XmlParser : public boost::property_tree::ptree {
  public:
    static constexpr std::size_t kMaxDocumentSize = 1024 * 1024;
    static constexpr int kMaxDepth = 256;

    // Parses the text. A malformed, too large or too deeply nested document
    // throws boost::property_tree::xml_parser_error.
    explicit XmlParser(const std::string& xml);
    // A copy of the node and everything under it.
    explicit XmlParser(const boost::property_tree::ptree& node);

    // The text of the element at the slash path, or with a last component
    // "@name" the value of that attribute; absent when the path leads nowhere.
    // Each step follows only the first child that matches.
    static std::optional<std::string> getAttribute(const boost::property_tree::ptree& node,
                                                   const std::string& path);
    // Every element that the slash path reaches (all matching branches are
    // followed), each copied, in document order.
    static std::vector<XmlParserPtr> getChildren(const boost::property_tree::ptree& node,
                                                 const std::string& path);
    // The first of getChildren; null when there is none.
    static XmlParserPtr getFirstChild(const boost::property_tree::ptree& node, const std::string& path);
    // The property tree's own lookup: the path split at ".", every part equal
    // to a key; null when absent. Points into the tree.
    static const boost::property_tree::ptree* getChild(const boost::property_tree::ptree& node,
                                                       const std::string& path);
};

}  // namespace QVLib::Util

namespace QVLib::HttpServer {

// The data of the child at a "."-separated path of exact keys
// (XmlParser::getChild); absent when there is no such child.
std::optional<std::string> getChildValue(const boost::property_tree::ptree& node, const std::string& path);

}  // namespace QVLib::HttpServer
