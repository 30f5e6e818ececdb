#include "TomlReading.h"

#include <toml++/toml.h>

#include <algorithm>

namespace gravlink::gravwedge {

namespace {

QString position(const toml::source_position &p)
{
    return QStringLiteral("%1:%2").arg(p.line).arg(p.column);
}

ConfigEntry entryOf(const QString &key, const toml::node &node)
{
    ConfigEntry e;
    e.key = key;
    e.where = position(node.source().begin);
    switch (node.type()) {
    case toml::node_type::string:
        e.kind = ConfigEntry::Kind::Text;
        e.value = QString::fromStdString(*node.value<std::string>());
        break;
    case toml::node_type::integer:
        e.kind = ConfigEntry::Kind::Integer;
        e.value = qint64(*node.value<int64_t>());
        break;
    case toml::node_type::floating_point:
        e.kind = ConfigEntry::Kind::Float;
        e.value = *node.value<double>();
        break;
    case toml::node_type::boolean:
        e.kind = ConfigEntry::Kind::Boolean;
        e.value = *node.value<bool>();
        break;
    case toml::node_type::array:
        e.kind = ConfigEntry::Kind::Array;
        for (const toml::node &element : *node.as_array())
            e.children.append(entryOf(QString(), element));
        break;
    case toml::node_type::table: {
        e.kind = ConfigEntry::Kind::Table;
        // toml++ keeps a table's keys sorted; the operator's order is where they stand.
        std::vector<std::pair<const toml::key *, const toml::node *>> keys;
        for (const auto &[k, v] : *node.as_table())
            keys.emplace_back(&k, &v);
        std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
            const toml::source_position pa = a.second->source().begin;
            const toml::source_position pb = b.second->source().begin;
            return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
        });
        for (const auto &[k, v] : keys) {
            ConfigEntry child = entryOf(QString::fromStdString(std::string(k->str())), *v);
            // A key's own position is where the operator looks for it, also for a table.
            if (k->source().begin.line > 0)
                child.where = position(k->source().begin);
            e.children.append(std::move(child));
        }
        break;
    }
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
    case toml::node_type::none:
        e.kind = ConfigEntry::Kind::DateTime;
        break;
    }
    return e;
}

} // namespace

// Debian's toml++ is a shared library built with exceptions (as this program is), so a
// syntax error arrives as toml::parse_error; it is caught here, where toml++ is used.
std::optional<ConfigEntry> readTomlDocument(const QByteArray &text, QString *error)
{
    try {
        const toml::table root =
            toml::parse(std::string_view(text.constData(), size_t(text.size())));
        ConfigEntry e = entryOf(QString(), root);
        e.where = QStringLiteral("1:1");
        return e;
    } catch (const toml::parse_error &e) {
        *error = QStringLiteral("%1: %2").arg(
            position(e.source().begin),
            QString::fromUtf8(e.description().data(), qsizetype(e.description().size())));
        return std::nullopt;
    }
}

std::optional<ConfigEntry> readTomlValue(const QString &text)
{
    QString ignored;
    const QByteArray doc = QByteArrayLiteral("v = ") + text.toUtf8();
    if (doc.contains('\n'))
        return std::nullopt; // one value, not a second key smuggled in on another line
    std::optional<ConfigEntry> root = readTomlDocument(doc, &ignored);
    if (!root || root->children.size() != 1)
        return std::nullopt;
    return root->children.first();
}

} // namespace gravlink::gravwedge
