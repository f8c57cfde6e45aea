# A closed output pipe is an ioerror with a message, not death by SIGPIPE:
# a pipe command that stops reading, and standard output read by a command
# that stops. The command qm starts still gets the default SIGPIPE action.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o '|head -c 100 >/dev/null' -c 'showpage showpage' 2>&1 |
  sed -n '1,2p'
echo "pipe command: exit ${PIPESTATUS[0]}"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o - -c 'showpage showpage' 2>err | head -c 100 >/dev/null
echo "standard output: exit ${PIPESTATUS[0]}"
head -1 err
# yes ends by SIGPIPE when head stops reading (141): the pipe command runs
# with the default action.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o '|cat >/dev/null; (yes; echo "yes: $?" >yes.txt) | head -c 1 >/dev/null' -c 'showpage'
echo "qm: exit $?"
cat yes.txt
