/*
 * Converts the exchange records to and from compact JSON documents through the json_form helpers.
 * Encoding builds one Json value per record, adds optional members only when they are present, and
 * hands the value to dumpDocument. Decoding parses one document, requires a top-level object and
 * reads each member with a typed json_form reader, so the first missing or wrongly formed member
 * throws and no partial record is returned. Inputs share inputValue and inputFrom whether they
 * stand alone or sit in a request's "inputs" array. Decoding checks form only, and values such as
 * the format name or the number of inputs are left to validate.
 */
#include "exchange/json_form.h"
#include "exchange/records.h"

namespace FinderConversion {
namespace {

using json_form::Json;

Json inputValue(const Input& input) {
  // The url member is always written, as the location's text.
  Json value = {{"url", input.url.text()}};
  // The bookmark bytes are written through bytesValue and read back by json_form::bytes in
  // inputFrom.
  if (input.bookmark) value["bookmark"] = json_form::bytesValue(*input.bookmark);
  if (input.chosenFolder) value["chosenFolder"] = input.chosenFolder->text();
  return value;
}

Input inputFrom(const Json& value) {
  // The second argument is the name each reader is given for its value. A standalone Input is read
  // under "inputs" as well.
  const Json& object = json_form::object(value, "inputs");
  // The url is required. bookmark starts absent and chosenFolder keeps its default, and each is
  // filled only when its member is present.
  Input input{json_form::location(json_form::requiredMember(object, "url"), "url"), std::nullopt};
  // An absent member, and under decode's rule a null one, leaves the optional empty.
  if (const Json* bookmark = json_form::optionalMember(object, "bookmark")) {
    input.bookmark = json_form::bytes(*bookmark, "bookmark");
  }
  if (const Json* folder = json_form::optionalMember(object, "chosenFolder")) {
    input.chosenFolder = json_form::location(*folder, "chosenFolder");
  }
  return input;
}

Json textMapValue(const TextMap& map) {
  // Starting from an explicit empty object means an empty map still encodes as an object.
  Json value = Json::object();
  for (const auto& [key, entry] : map) value[key] = entry;
  return value;
}

}  // namespace

std::string encode(const Receipt& value) {
  Json document = {{"version", value.version},
                   {"payloadVersion", value.payloadVersion},
                   {"appBookmark", json_form::bytesValue(value.appBookmark)},
                   {"appBundleID", value.appBundleID},
                   {"files", textMapValue(value.files)}};
  // appPath is left out when absent; every other Receipt member is always written.
  if (value.appPath) document["appPath"] = value.appPath->text();
  return json_form::dumpDocument(document);
}

std::string encode(const Input& value) {
  return json_form::dumpDocument(inputValue(value));
}

std::string encode(const Request& value) {
  // Starting from an explicit array means a request with no inputs still encodes an empty array.
  Json inputs = Json::array();
  for (const Input& input : value.inputs) inputs.push_back(inputValue(input));
  return json_form::dumpDocument(Json{{"version", value.version},
                                      {"id", value.id.text()},
                                      {"format", value.format},
                                      {"inputs", std::move(inputs)}});
}

std::string encode(const Acknowledgement& value) {
  // jobs and outputs are arrays of text even when empty. Every member is written, because
  // Acknowledgement has no optional ones.
  Json jobs = Json::array();
  for (const Uuid& job : value.jobs) jobs.push_back(job.text());
  Json outputs = Json::array();
  for (const Url& output : value.outputs) outputs.push_back(output.text());
  return json_form::dumpDocument(Json{{"id", value.id.text()},
                                      {"accepted", value.accepted},
                                      {"message", value.message},
                                      {"jobs", std::move(jobs)},
                                      {"terminal", value.terminal},
                                      {"states", textMapValue(value.states)},
                                      {"outputs", std::move(outputs)}});
}

std::string encode(std::string_view text) {
  // The text is encoded as one JSON string, which decode<std::string> reads back.
  return json_form::dumpDocument(Json(text));
}

template <>
Receipt decode<Receipt>(std::string_view document) {
  using namespace json_form;
  const Json parsed = parseDocument(document);
  const Json& root = object(parsed, "receipt");
  Receipt receipt;
  // Members are read in this order, so a document with several faults throws for the first of
  // them.
  receipt.version = integer(requiredMember(root, "version"), "version");
  receipt.payloadVersion = text(requiredMember(root, "payloadVersion"), "payloadVersion");
  receipt.appBookmark = bytes(requiredMember(root, "appBookmark"), "appBookmark");
  receipt.appBundleID = text(requiredMember(root, "appBundleID"), "appBundleID");
  if (const Json* appPath = optionalMember(root, "appPath")) {
    receipt.appPath = location(*appPath, "appPath");
  }
  receipt.files = textMap(requiredMember(root, "files"), "files");
  return receipt;
}

template <>
Input decode<Input>(std::string_view document) {
  return inputFrom(json_form::parseDocument(document));
}

template <>
Request decode<Request>(std::string_view document) {
  using namespace json_form;
  const Json parsed = parseDocument(document);
  const Json& root = object(parsed, "request");
  Request request;
  // Any integer version is accepted here; it is compared with protocolVersion only in validate.
  request.version = integer(requiredMember(root, "version"), "version");
  // The id from the document replaces the random one a Request starts with.
  request.id = identifier(requiredMember(root, "id"), "id");
  request.format = text(requiredMember(root, "format"), "format");
  for (const Json& input : array(requiredMember(root, "inputs"), "inputs")) {
    // Each element goes through the same inputFrom as decode<Input>, so an element that is not an
    // object throws.
    request.inputs.push_back(inputFrom(input));
  }
  return request;
}

template <>
Acknowledgement decode<Acknowledgement>(std::string_view document) {
  using namespace json_form;
  const Json parsed = parseDocument(document);
  const Json& root = object(parsed, "acknowledgement");
  Acknowledgement answer;
  answer.id = identifier(requiredMember(root, "id"), "id");
  answer.accepted = boolean(requiredMember(root, "accepted"), "accepted");
  answer.message = text(requiredMember(root, "message"), "message");
  for (const Json& job : array(requiredMember(root, "jobs"), "jobs")) {
    // Each job must be a valid identifier, so one bad element fails the whole document.
    answer.jobs.push_back(identifier(job, "jobs"));
  }
  answer.terminal = boolean(requiredMember(root, "terminal"), "terminal");
  answer.states = textMap(requiredMember(root, "states"), "states");
  for (const Json& output : array(requiredMember(root, "outputs"), "outputs")) {
    answer.outputs.push_back(location(output, "outputs"));
  }
  return answer;
}

template <>
std::string decode<std::string>(std::string_view document) {
  // The document must be a single JSON string, the form that encode(std::string_view) writes.
  return json_form::text(json_form::parseDocument(document), "document");
}

template <>
Uuid decode<Uuid>(std::string_view document) {
  // The document must be a single JSON string holding a UUID.
  return json_form::identifier(json_form::parseDocument(document), "document");
}

}  // namespace FinderConversion
