// Writes the seed corpora of the fuzz targets: one folder per target under
// the folder named on the command line, a few small inputs each that reach
// the targets' deeper paths (signed and encrypted envelopes, datagrams
// under the fuzz password, listings and part answers that parse). The
// checked-in corpora under tests/fuzz/corpus were made with it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "protocol/ProtectedMsg.h"
#include "protocol/SslUtils.h"

namespace morvex::fuzz {
namespace {

// Fixed UUIDs shared by several targets' seeds. kTrustedPeer has the same text as the listing
// target's own tree UUID.
constexpr const char* kTrustedPeer = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* kKnownStranger = "1f1e1d1c-1b1a-4918-9716-151413121110";
constexpr const char* kSomeTree = "2f2e2d2c-2b2a-4928-a726-252423222120";

// Writes each seed to its own file, seed-0, seed-1 and so on, in the target's folder. The
// numbering restarts with each Corpus, so running the tool again over the same folder writes the
// same names.
class Corpus {
 public:
  Corpus(const std::string& base, const char* target) : dir_(base + "/" + target) {
    std::filesystem::create_directories(dir_);
  }
  void Add(const std::string& bytes) {
    // The unnamed stream is closed at the end of this statement, so each seed is on disk before
    // the next one is built.
    std::ofstream(dir_ + "/seed-" + std::to_string(count_++), std::ios::binary) << bytes;
  }

 private:
  std::string dir_;
  int count_ = 0;
};

// A bare serialized head with level EL_NONE, used for frames built by hand rather than by
// CMsgSender.
std::string Head(qo::MsgCode code) {
  qo::MsgHead head;
  head.set_code(code);
  head.set_level(qo::EL_NONE);
  return head.SerializeAsString();
}

// flags, then the frames as the envelope target reads them.
std::string Frames(uint8_t flags, const std::vector<std::string>& frames) {
  // Example: Frames(0, {head}) is the byte 0 followed by the head, appended as one chunk by
  // AppendChunk.
  std::string out(1, static_cast<char>(flags));
  for (const std::string& frame : frames) AppendChunk(out, frame);
  return out;
}

void Envelopes(const std::string& base) {
  Corpus corpus(base, "envelope_fuzz");
  const std::string own = FuzzPrivateKey("own");
  const std::string peer = FuzzPrivateKey("peer");
  const std::string ownPublic = protocol::ssl::PublicDerOfPrivate(own);
  qo::MsgWinStatus status;
  status.set_device_id(3);
  corpus.Add(Frames(0, {Head(qo::MC_WIN_WORKER_READY)}));
  corpus.Add(Frames(0, {Head(qo::MC_WIN_STATUS), status.SerializeAsString()}));
  // The same status envelope with one more frame after head and body.
  corpus.Add(Frames(0, {Head(qo::MC_WIN_STATUS), status.SerializeAsString(), "extra"}));
  corpus.Add(Frames(1, {Head(qo::MC_DEVICE_SHOW_REQUEST)}));

  // Only Build is called on each sender below; the head and body it produces are written as seed
  // frames.
  protocol::ZmqSocket none;
  const auto add = [&](const std::string& uuid, const std::string& privateKey, const std::string& receiverKey,
                       qo::MsgCode code, const google::protobuf::MessageLite* body, bool delimiter) {
    protocol::CMsgSender sender(none, uuid, privateKey, receiverKey);
    std::string head;
    std::string frame;
    // Aborting here means a run that finishes has written every seed as a built envelope.
    if (!sender.Build(code, body, head, frame)) std::abort();
    std::vector<std::string> frames;
    // With delimiter set, an empty frame goes first and the flags byte is 3 instead of 1.
    if (delimiter) frames.emplace_back();
    frames.push_back(head);
    // A null body leaves only the head, as for the last request below.
    if (body != nullptr) frames.push_back(frame);
    corpus.Add(Frames(delimiter ? 3 : 1, frames));
  };
  qo::MsgStatusRequest ask;
  ask.set_device_uuid(kTrustedPeer);
  qo::MsgFindRequest find;
  find.set_sync_uuid(kSomeTree);
  find.set_tree_uuid(kSomeTree);
  find.set_since(0);
  find.set_limit(5000);
  qo::MsgTrustRequest trust;
  trust.set_token("token");
  // The first request has an empty receiver key and the rest use the public key of the fuzz key
  // "own". The last one is built under kSomeTree with the own private key itself and no body.
  add(kTrustedPeer, peer, "", qo::MC_STATUS_REQUEST, &ask, false);
  add(kTrustedPeer, peer, ownPublic, qo::MC_FIND_REQUEST, &find, false);
  add(kTrustedPeer, peer, ownPublic, qo::MC_FIND_REQUEST, &find, true);
  // kKnownStranger sends a trust request and a status request, both signed with the same peer key
  // that kTrustedPeer uses.
  add(kKnownStranger, peer, ownPublic, qo::MC_TRUST_REQUEST, &trust, false);
  add(kKnownStranger, peer, ownPublic, qo::MC_STATUS_REQUEST, &ask, false);
  add(kSomeTree, own, ownPublic, qo::MC_LINUX_STATUS_REQUEST, nullptr, false);
}

void Datagrams(const std::string& base) {
  Corpus corpus(base, "discovery_fuzz");
  // The key is derived from the same password text the discovery target is named for, so these
  // datagrams decrypt there.
  const protocol::ssl::AesCipher cipher(protocol::ssl::DeriveTokenKey("fuzz-password"));
  const auto add = [&](const qo::MsgDiscover& discover) {
    std::string bytes;
    // Aborting if encryption fails keeps the plain message from being written in place of a
    // datagram.
    if (!cipher.Encrypt(discover.SerializeAsString(), bytes)) std::abort();
    corpus.Add(bytes);
  };
  qo::MsgDiscover discover;
  discover.set_is_response(qo::PB_FALSE);
  discover.set_device_uuid(kTrustedPeer);
  discover.set_device_name("laptop");
  discover.set_device_type(qo::DEVICE_LINUX);
  discover.set_route_port(9527);
  discover.set_pub_port(9526);
  discover.set_public_key(protocol::ssl::PublicDerOfPrivate(FuzzPrivateKey("peer")));
  add(discover);
  // The same device is then sent as a response, then with route port 70000 (beyond the 16-bit port
  // range), then with a device UUID that is not one. Each step restores the field the step before
  // it changed, except is_response, which stays PB_TRUE.
  discover.set_is_response(qo::PB_TRUE);
  add(discover);
  discover.set_route_port(70000);
  add(discover);
  discover.set_route_port(9527);
  discover.set_device_uuid("not a uuid");
  add(discover);
  // Sixteen bytes written as they are, without encryption.
  corpus.Add("sixteen bytes!!!");
}

void Paths(const std::string& base) {
  Corpus corpus(base, "path_rules_fuzz");
  // Paths with "..", a doubled slash, the root alone and a multi-byte UTF-8 name. The NUL prefix
  // is built with std::string(1, '\0') because a literal beginning with a NUL byte would end
  // there.
  for (const std::string path : {"/a/f", "/a/b/new", "/out/x", "/a/up/out", "/a/../a", "/dangling/x", "/", "/a//f",
                                 "/a/abs/etc", "/a/b/\xc3\xa9t\xc3\xa9"}) {
    corpus.Add(std::string(1, '\0') + path);
  }
  // One seed starts with byte 1 instead of 0.
  corpus.Add(std::string("\1/a/b"));
}

void IgnoreFiles(const std::string& base) {
  Corpus corpus(base, "ignore_file_fuzz");
  // One rule set for every seed: a comment, a folder rule, negation, anchoring, "**" in each
  // position, character classes, escapes, an escaped trailing space and an unclosed bracket. Each
  // path below meets one of these rules.
  const std::string rules = "# build output\nbuild/\n*.o\n!keep.o\n/top\ndoc/*.txt\n**/cache\na/**/z\nout/**\n"
                            "[a-c]?x\n[!0-9]y\n\\#hash\n\\!bang\ntrail\\ \n[unclosed\n";
  for (const std::string path : {"src/build/x", "a.o", "keep.o", "top", "doc/a.txt", "p/cache", "a/b/z", "out/q",
                                 "bqx", "zy", "#hash", "trail "}) {
    std::string input;
    AppendChunk(input, rules);
    // A NUL separates the rules chunk from the path. The last seed uses byte 1 and a folder path
    // instead.
    input += '\0';
    corpus.Add(input + path);
  }
  std::string folder;
  AppendChunk(folder, rules);
  corpus.Add(folder + "\1src/build");
}

void Listings(const std::string& base) {
  Corpus corpus(base, "listing_fuzz");
  qo::MsgFindResponse page;
  page.add_uuids(kSomeTree);
  page.add_uuids("0f0e0d0c-0b0a-4908-8706-050403020100");
  // Adds one record to page. Its usn is the page's record count after the add, so the first page's
  // records get usn 1 to 6, and /new.txt, added after clear_stats, gets 1.
  const auto stat = [&](const char* path, qo::FileType type, qo::FileStatus status, std::vector<int> clock) {
    qo::Stat& s = *page.add_stats();
    s.set_path(path);
    s.set_type(type);
    s.set_status(status);
    for (int c : clock) s.add_vclock(c);
    s.set_length(12);
    s.set_mtime(1700000000000);
    s.set_sha1("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    s.set_usn(static_cast<int64_t>(page.stats_size()));
    s.set_unix_attr(0644);
  };
  // The root "/", a folder, a file in an existing folder, a file reached through the tree's link
  // to the outside folder, a path with "..", and a removed file whose clock has three entries
  // while the page lists two UUIDs.
  stat("/", qo::DIR, qo::NORMAL, {1});
  stat("/docs", qo::DIR, qo::NORMAL, {1, 1});
  stat("/docs/old/a.txt", qo::REG, qo::NORMAL, {3, 5});
  stat("/docs/link/x", qo::REG, qo::NORMAL, {1});
  stat("/../etc/passwd", qo::REG, qo::NORMAL, {1});
  stat("/docs/gone.txt", qo::REG, qo::REMOVED, {2, 0, 7});
  corpus.Add(page.SerializeAsString());
  page.clear_stats();
  // An empty clock, which reaches the target's check that the remote clock still has a length of
  // at least one.
  stat("/new.txt", qo::REG, qo::NORMAL, {});
  corpus.Add(page.SerializeAsString());
}

void PartAnswers(const std::string& base) {
  Corpus corpus(base, "part_answer_fuzz");
  // A file of 3000 bytes asked in parts of 1024.
  std::string header;
  // The file size is written as four bytes, low byte first: 3000 is 0x0BB8, giving B8 0B 00 00.
  for (const uint32_t value : {3000U}) {
    for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>((value >> shift) & 0xff);
  }
  // Then 1023 as two bytes, low byte first: FF 03.
  header += static_cast<char>(1023 & 0xff);
  header += static_cast<char>(1023 >> 8);
  const auto answer = [](int64_t offset, size_t size, char fill) {
    qo::MsgGetResponse response;
    response.set_transfer(0);
    response.set_tree_uuid(kSomeTree);
    response.set_path("/docs/a.txt");
    response.mutable_part()->set_offset(offset);
    response.mutable_part()->set_length(static_cast<int32_t>(size));
    response.set_part_data(std::string(size, fill));
    return response.SerializeAsString();
  };
  // The three parts cover 0 to 3000 exactly (952 is 3000 - 2048), with the last part sent before
  // the middle one.
  std::string whole = header;
  AppendChunk(whole, answer(0, 1024, 'a'));
  AppendChunk(whole, answer(2048, 952, 'c'));
  AppendChunk(whole, answer(1024, 1024, 'b'));
  corpus.Add(whole);
  std::string odd = header;
  AppendChunk(odd, answer(1024, 2000, 'x'));  // longer than asked
  AppendChunk(odd, answer(0, 10, 'y'));       // shorter than asked
  AppendChunk(odd, answer(0, 1024, 'z'));     // answered twice
  AppendChunk(odd, answer(5, 1, 'w'));        // never asked
  corpus.Add(odd);
}

// The administration target's inputs: the request, its flags, then its
// fields as AdminFuzz.cpp picks them (a byte choosing a known path, UUID or
// setting, or a length-prefixed literal).
void Administration(const std::string& base) {
  // The first input byte is the request, 0 to 5 in the enum's order, and the second is the flags.
  Corpus corpus(base, "admin_fuzz");
  // Worked choices: place(1) = (1 << 2) | 2 = 6, place(5) = 22, uuid(2) = 4, setting(3) = 6.
  enum : char { kConfigSet, kFolderSetting, kLinkPause, kTreeAdd, kTreeDelete, kTreeShow };
  // Path choices: (place << 2) | 2 is the place itself; places are the
  // test's base folder, the linked tree, a folder inside it, a free folder,
  // the service's folder, a plain folder, and "/".
  const auto place = [](int index) { return static_cast<char>((index << 2) | 2); };
  // UUID choices: (index << 1) for this device, the trusted peer, the sync
  // folder, the linked tree, the peer's tree.
  const auto uuid = [](int index) { return static_cast<char>(index << 1); };
  const auto chunk = [](const std::string& text) {
    std::string out;
    AppendChunk(out, text);
    return out;
  };
  const auto setting = [](int index) { return static_cast<char>(index << 1); };
  for (const auto& [index, value] : std::vector<std::pair<int, std::string>>{
           {0, "laptop"}, {1, "9600"}, {1, "80"}, {2, "abc"}, {3, "120"}, {4, "secret"}, {5, ""}}) {
    corpus.Add(std::string{kConfigSet, 0, setting(index)} + chunk(value));
  }
  // The same name setting, with flags 2 instead of 0.
  corpus.Add(std::string{kConfigSet, 2, setting(0)} + chunk("from a peer"));
  // Here the byte after the flags is 1, and a chunked name follows instead of a setting() choice,
  // then the value.
  corpus.Add(std::string{kConfigSet, 0, 1} + chunk("no-such-setting") + chunk("1"));
  // Day counts that are zero, negative, too large for a 32-bit integer, or not a number.
  for (const std::string days : {"7", "0", "-1", "99999999999", "7 days"}) {
    corpus.Add(std::string{kFolderSetting, 0, place(1), 0} + chunk(days));
  }
  corpus.Add(std::string{kFolderSetting, 0, place(5), 0} + chunk("3"));
  corpus.Add(std::string{kFolderSetting, 0, 5} + chunk("inner") + std::string(1, 0) + chunk("3"));
  corpus.Add(std::string{kLinkPause, 0, 7, place(1), uuid(1)});
  corpus.Add(std::string{kLinkPause, 0, 3, place(1), uuid(1)});
  corpus.Add(std::string{kLinkPause, 0, 0});
  corpus.Add(std::string{kLinkPause, 0, 6, uuid(0)});
  // The same tree added at each place in turn.
  for (const int where : {3, 2, 4, 6, 0, 5}) corpus.Add(std::string{kTreeAdd, 0, uuid(2), place(where), 0});
  corpus.Add(std::string{kTreeAdd, 2, uuid(2), place(3), 1, uuid(4)});
  corpus.Add(std::string{kTreeAdd, 0, uuid(2), 1} + chunk("trees/free/deeper") + std::string(1, 0));
  corpus.Add(std::string{kTreeAdd, 0, 1} + chunk("not a uuid") + std::string{place(3), 0});
  corpus.Add(std::string{kTreeDelete, 0, uuid(3)});
  corpus.Add(std::string{kTreeDelete, 0, uuid(4)});
  // A UUID given as a literal chunk rather than chosen by index.
  corpus.Add(std::string{kTreeDelete, 0, 1} + chunk("0f0e0d0c-0000-4908-8706-050403020100"));
  corpus.Add(std::string{kTreeShow, 0});
  corpus.Add(std::string{kTreeShow, 2});
  // Bodies as they are: a well-formed one, one missing its required
  // fields, bytes that do not parse, and none.
  qo::MsgLinuxConfigSetRequest set;
  set.set_key("name");
  set.set_value("raw");
  corpus.Add(std::string{kConfigSet, 1} + set.SerializeAsString());
  qo::MsgTreeDeleteRequest remove;
  corpus.Add(std::string{kTreeDelete, 1} + remove.SerializePartialAsString());
  // Three 0xff bytes that do not parse as a body.
  corpus.Add(std::string{kLinkPause, 1} + "\xff\xff\xff");
  corpus.Add(std::string{kFolderSetting, 4});
}

}  // namespace
}  // namespace morvex::fuzz

// Exits with 2 unless exactly one folder is given. Each writer makes its own target folder under
// it, so their order does not matter.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  morvex::fuzz::Envelopes(argv[1]);
  morvex::fuzz::Datagrams(argv[1]);
  morvex::fuzz::Paths(argv[1]);
  morvex::fuzz::IgnoreFiles(argv[1]);
  morvex::fuzz::Listings(argv[1]);
  morvex::fuzz::PartAnswers(argv[1]);
  morvex::fuzz::Administration(argv[1]);
  return 0;
}
