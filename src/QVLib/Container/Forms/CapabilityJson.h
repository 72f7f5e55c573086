#pragma once

// The JSON form of one camera setting (a Capability under its ParamName), used
// both ways: the camera-types endpoints write it, the viewer reads their
// answers back with it, and the JSON camera descriptions hold the same objects
// in their "capabilities" arrays.
//
//   {"param":"Port","friendlyName":"Port","kind":"Int","default":"80",
//    "optional":true,"enum":[{"id":"1","name":"One"}]}
//
// Written compact, "optional" a JSON boolean and every other value a string;
// "default" for Bool and Int always (decimal), for the text kinds only when
// not empty; "optional" only when flag bit 0 is set; "enum" for StringEnum
// only. The reader takes every value as text, as Boost.PropertyTree holds it.
//
// Threads: any; nothing is kept between calls.

#include <string>

#include <boost/property_tree/ptree_fwd.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/ParamName.h"

namespace QVLib {

using CompactJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes one capability object into an open writer; nothing when the
// parameter has no key text.
void writeCapabilityJson(CompactJsonWriter& writer, ParamName param, const Capability& capability);

// Reads one capability object and stores it in `list`, replacing an entry of
// the same parameter. An object whose "param" names no parameter is skipped.
// Throws boost::property_tree::ptree_error (a std::exception) when "param",
// "kind" or the "id" of an "enum" element is missing.
void readCapabilityJson(const boost::property_tree::ptree& node, CapabilityList& list);

// The camera-type answer: {"ver":"2","name":<name>,"capabilities":[...]},
// compact, one object per entry in ascending ParamName order.
std::string writeCameraTypeJson(const std::string& name, const CapabilityList& capabilities);

// Reads a whole camera-type answer and stores every capability it holds.
// 0 on success; -1 (logged with the reason, never the text) on malformed
// JSON, a missing "capabilities" or an unreadable object, keeping the
// capabilities stored before it.
int parseCameraTypeCapabilities(const std::string& text, CapabilityList& capabilities);

}  // namespace QVLib
