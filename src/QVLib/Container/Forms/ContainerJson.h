#pragma once

// The JSON form of Containers, as the recorder's REST API serves and reads
// them: one object per Container, parameters as string members named by their
// keys in ascending id order, children as the array "children". The text is
// byte for byte what Boost.PropertyTree's JSON writer prints (pretty printing
// on), printed straight from the Container; the reader takes what Boost's
// reader takes, parsing with RapidJSON and leaving to Boost's reader only the
// texts that RapidJSON refuses or cannot judge the same way.
//
// Threads: any thread; the Containers belong to the caller.

#include <map>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QVLib/Container/Container.h"

namespace QVLib {

class ContainerJson {
  public:
    // Stands for "every parameter"; recognised by its address, not by being
    // empty: any other list, empty or not, stands for exactly its ids.
    static const std::vector<ParamName> allParams;

    // The JSON text of the Container: its own parameters in the list (keys
    // from the parameter-name table; ids without a key are never written),
    // then the extra pairs in key order (a pair named like a written
    // parameter replaces that member's value), then with withChildren the
    // whole subtree under "children". "{}" (and a log line) on failure.
    static std::string toJson(const Container* container, bool withChildren,
                              const std::vector<ParamName>& params,
                              const std::map<std::string, std::string>& extraPairs);
    static std::string toJson(const Container* container, bool withChildren);

    // "[" + toJson of each direct child joined by "," + "]".
    static std::string toJsonArray(const Container* container, bool withChildren,
                                   const std::vector<ParamName>& params,
                                   const std::map<std::string, std::string>& extraPairs);

    // A new Container from a JSON object: members named by parameter keys
    // (allParams: every key found; otherwise only the listed ids) are stored,
    // "true"/"false" as "1"/"0", empty values not at all; with withChildren
    // one level of "children". An empty holder (and a log line) when the text
    // is not JSON, is larger than kMaxJsonBytes or nested deeper than
    // kMaxJsonDepth.
    static AutoContainer fromJson(const std::string& text, const std::vector<ParamName>& params,
                                  bool withChildren);
    // The same from a node the caller has parsed already.
    static AutoContainer fromPropertyTree(const boost::property_tree::ptree& node,
                                          const std::vector<ParamName>& params, bool withChildren);
};

}  // namespace QVLib
