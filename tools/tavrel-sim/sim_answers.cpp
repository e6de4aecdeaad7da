/*
 * Turns scripted-answer JSON into Answer values, builds the default replies, and keeps the
 * per-root answer queues. parseAnswers checks each element with parseOne and adds nothing unless
 * every element passes; AnswerBook::set then replaces the queues of the roots named. For each
 * centre request, AnswerBook::take looks in the root's queue, then in "*", and otherwise returns
 * an unscripted Answer, for which the server builds defaultAnswer (with cardArticles for
 * "CardInfo") or malformedRequestAnswer. Every public AnswerBook method holds mu_, and takeFrom
 * relies on its caller holding it.
 */
#include "sim_answers.h"

#include "sim_json.h"
#include "util/json_value.h"

namespace sim {

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool readInt(const Json::Value& v, const char* name, int* target, std::string* error) {
  // An absent member keeps the Answer's preset value, so the range checks after each call also run
  // on the defaults (200, 0, 0), which pass.
  if (!v.isMember(name)) return true;
  if (!v[name].isInt()) return fail(error, std::string("\"") + name + "\" must be an integer");
  *target = v[name].asInt();
  return true;
}

bool parseOne(const Json::Value& v, Answer* a, std::string* error) {
  if (!v.isObject()) return fail(error, "an answer must be a JSON object");
  // Any other member name is rejected, so a misspelled key such as "delay" fails the parse instead
  // of being ignored.
  static const char* const kKnown[] = {"root",         "status",   "body", "fields",
                                       "content_type", "delay_ms", "drop", "times"};
  for (const std::string& name : v.getMemberNames()) {
    bool known = false;
    for (const char* k : kKnown) known = known || name == k;
    if (!known) return fail(error, "unknown member \"" + name + "\"");
  }
  if (v.isMember("root")) {
    if (!v["root"].isString() || v["root"].asString().empty()) {
      return fail(error, "\"root\" must be a non-empty string");
    }
    a->root = v["root"].asString();
  }
  if (!readInt(v, "status", &a->status, error)) return false;
  if (a->status < 100 || a->status > 599) return fail(error, "\"status\" must be 100..599");
  if (!readInt(v, "delay_ms", &a->delay_ms, error)) return false;
  if (a->delay_ms < 0) return fail(error, "\"delay_ms\" must not be negative");
  if (!readInt(v, "times", &a->times, error)) return false;
  if (a->times < 0) return fail(error, "\"times\" must not be negative");
  if (v.isMember("drop")) {
    if (!v["drop"].isBool()) return fail(error, "\"drop\" must be true or false");
    a->drop = v["drop"].asBool();
  }
  if (v.isMember("content_type")) {
    if (!v["content_type"].isString()) return fail(error, "\"content_type\" must be a string");
    a->content_type = v["content_type"].asString();
  }
  if (v.isMember("fields")) {
    if (!v["fields"].isObject()) return fail(error, "\"fields\" must be an object");
    a->fields = v["fields"];
  }
  if (v.isMember("body")) {
    a->has_body = true;
    // has_body is set even for an empty string, so "body": "" sends an empty body rather than the
    // default answer.
    a->body = v["body"].isString() ? v["body"].asString() : JsonOut(v["body"], false);
  }
  return true;
}

const char kLineDiscount[] = "5.00";

// What the card information family reads besides the result.
void addCardMembers(const Json::Value& request, Json::Value& block) {
  block["status"] = "active";
  block["type"] = "b";
  block["sum_min"] = "0.00";
  block["sum_max"] = "500.00";
  block["max_score"] = "500.00";
  std::string blocked;
  Json::Value discounts;
  cardArticles(request, &blocked, &discounts);
  block["articul"] = blocked;
  block["articul_discount"] = discounts;
}

}  // namespace

// Answers go to a local vector first: when element 2 fails, the error reads "answer 2: ..." and
// *answers is left as it was; on success they are appended after any already there.
bool parseAnswers(const Json::Value& value, std::vector<Answer>* answers, std::string* error) {
  std::vector<Answer> parsed;
  if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      Answer a;
      if (!parseOne(value[i], &a, error)) {
        *error = "answer " + std::to_string(i) + ": " + *error;
        return false;
      }
      parsed.push_back(a);
    }
  } else {
    Answer a;
    if (!parseOne(value, &a, error)) return false;
    parsed.push_back(a);
  }
  answers->insert(answers->end(), parsed.begin(), parsed.end());
  return true;
}

// Writes "body" only when one was given and "fields" only when not empty; the body is stored as
// text, so it comes back as a JSON string, which parseOne reads as a verbatim body.
Json::Value answerToJson(const Answer& a) {
  Json::Value v(Json::objectValue);
  v["root"] = a.root;
  v["status"] = a.status;
  if (a.has_body) v["body"] = a.body;
  if (!a.fields.empty()) v["fields"] = a.fields;
  v["content_type"] = a.content_type;
  v["delay_ms"] = a.delay_ms;
  v["drop"] = a.drop;
  v["times"] = a.times;
  return v;
}

void cardArticles(const Json::Value& request, std::string* blocked, Json::Value* discounts) {
  blocked->clear();
  *discounts = Json::Value(Json::arrayValue);
  const Json::Value& lines = memberOf(memberOf(request, "CardInfo"), "articul_list");
  if (!lines.isArray()) return;
  for (const Json::Value& line : lines) {
    const Json::Value& id = memberOf(line, "id");
    if (!id.isString() || id.asString().empty()) continue;
    const Json::Value& flag = memberOf(line, "flag_good");
    if (!flag.isString()) continue;
    // For lines A "gsm", B "gsm", C "good" and D "other", blocked becomes "A,B" and discounts
    // [{"id": "C", "discount": "5.00"}]; D and lines with a non-string flag add nothing.
    if (flag.asString() == "gsm") {
      if (!blocked->empty()) blocked->push_back(',');
      blocked->append(id.asString());
    } else if (flag.asString() == "good") {
      Json::Value item(Json::objectValue);
      item["id"] = id;
      item["discount"] = kLineDiscount;
      discounts->append(item);
    }
  }
}

std::string requestRoot(const Json::Value& request) {
  if (!request.isObject() || request.empty()) return "";
  // The list order decides between members: a body holding both "PayBonus" and "Connect" yields
  // "Connect".
  for (const char* op : {"Connect", "CardInfo", "PayBonus", "Return", "Commit", "Undo"}) {
    if (request.isMember(op)) return op;
  }
  return request.getMemberNames().front();
}

Json::Value defaultAnswer(const std::string& root, const Json::Value& request,
                          const Json::Value& fields) {
  Json::Value block(Json::objectValue);
  block["err"] = "0";
  block["errmsg"] = "";
  block["message"] = "";
  if (root == "CardInfo") addCardMembers(request, block);
  // Fields are merged after the defaults and the top-level "err" and "errmsg" are copied from the
  // block afterwards, so fields {"err": "3"} sets "err" to "3" in both places.
  for (const std::string& name : fields.getMemberNames()) block[name] = fields[name];

  Json::Value answer(Json::objectValue);
  answer["err"] = block["err"];
  answer["errmsg"] = block["errmsg"];
  answer[root] = block;
  return answer;
}

Json::Value malformedRequestAnswer() {
  Json::Value answer(Json::objectValue);
  answer["err"] = "1";
  answer["errmsg"] = "Неверный формат запроса";
  return answer;
}

void AnswerBook::set(const std::vector<Answer>& answers) {
  std::lock_guard<std::mutex> lock(mu_);
  std::map<std::string, std::vector<Answer>> fresh;
  // Grouping into a fresh map first makes a root's queue exactly its answers here, in order, even
  // when it already had a queue; roots not named keep theirs, and an empty vector changes nothing.
  for (const Answer& a : answers) fresh[a.root].push_back(a);
  for (auto& entry : fresh) queues_[entry.first] = entry.second;
}

void AnswerBook::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  queues_.clear();
}

bool AnswerBook::takeFrom(const std::string& key, Answer* answer) {
  auto it = queues_.find(key);
  if (it == queues_.end() || it->second.empty()) return false;
  Answer& head = it->second.front();
  *answer = head;
  // The caller gets the copy made before the decrement. With times 2 the first take leaves 1 and
  // the second removes the head; times 0 never decrements, so that head answers forever.
  if (head.times > 0 && --head.times == 0) it->second.erase(it->second.begin());
  return true;
}

Answer AnswerBook::take(const std::string& root, bool* scripted) {
  std::lock_guard<std::mutex> lock(mu_);
  Answer answer;
  if (scripted != nullptr) *scripted = true;
  // An empty root or "*" goes straight to the "*" queue. With no queued answer, the fallback keeps
  // status 200 and no body, and its root is the request's, so an empty root gives "" rather than
  // "*", which answerCentre answers with 400.
  if (!root.empty() && root != "*" && takeFrom(root, &answer)) return answer;
  if (takeFrom("*", &answer)) return answer;
  if (scripted != nullptr) *scripted = false;
  Answer fallback;
  fallback.root = root;
  return fallback;
}

Json::Value AnswerBook::toJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  Json::Value all(Json::arrayValue);
  // Queues come out in the map's key order, each head first, with the use counts left now.
  for (const auto& entry : queues_) {
    for (const Answer& a : entry.second) all.append(answerToJson(a));
  }
  return all;
}

}  // namespace sim
