# Sourced by the scripts that run a program as a user whom file modes bind,
# the shell's twin of test_support::unprivilegedUser(). Root ignores modes,
# so a run as root goes as nobody; any other caller is such a user itself.
#   unprivileged_user, unprivileged_group   that user and its group
#   as_unprivileged    the words before a command that run it as that user
#                      (none for the caller)
#   unprivileged_is_caller   1 when no other user can be had

if [[ $(id -u) -eq 0 ]] && id nobody > /dev/null 2>&1; then
  unprivileged_user=nobody
  unprivileged_group=$(id -gn nobody)
  unprivileged_is_caller=0
  as_unprivileged=(setpriv --reuid="$unprivileged_user" --regid="$unprivileged_group" --clear-groups --)
else
  unprivileged_user=$(id -un)
  unprivileged_group=$(id -gn)
  unprivileged_is_caller=1
  as_unprivileged=()
fi
