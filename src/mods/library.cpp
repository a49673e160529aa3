// The mods library; its modules arrive with their commands.
namespace orlek {}
