// placeholder until the message records land
namespace zel::types {}
